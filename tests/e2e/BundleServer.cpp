/*
 * Plays the servers that an installation talks to in the end-to-end tests: it hands out the
 * configuration, product images and page images, answers requests for ids, and collects
 * statistics. A test builds a text with Configuration, publishes it with ServeConfiguration and
 * adds the images it names with ServeProduct. Request handlers and the test share the packages,
 * the statistics reply and the last issued id, which are guarded by m_lock. Events are not stored
 * but read from the collected packages at each call.
 */
#include "BundleServer.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace Korvel {
namespace E2e {
namespace {

constexpr const char* kSelvidPath = "/api/v1/uid";

// The service's own status replaces the one Body sets, so that its refusals reach the client as
// such.
Test::Answer JsonAnswer(const Demo::SelvidService::Reply& reply)
{
    Test::Answer answer = Test::Answer::Body(reply.json, "application/json");
    answer.status = reply.status;
    return answer;
}

} // namespace

// Members are built in the order in which the class declares them, so m_ca has to be declared
// before m_server. The handlers keep this, so the object must stay at its address while they can
// be called.
BundleServer::BundleServer() : m_server(m_ca)
{
    m_server.SetHandler("/statistics", [this](const Test::Request& request) {
        // A package that arrives while the service is down is refused before it is recorded, so
        // Packages() holds accepted ones alone.
        if (m_statisticsDown) {
            return Test::Answer::Status(503, "down for maintenance");
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_packages.push_back(request.body);
        return Test::Answer::Status(200, m_statisticsReply);
    });
    m_server.SetHandler(std::string(kSelvidPath) + "/generate", [this](const Test::Request& request) {
        const auto reply = m_selvid.Answer("/generate", request.params);
        const auto issued = m_selvid.IssuedIds();
        std::lock_guard<std::mutex> lock(m_lock);
        // back() is undefined on an empty list, so an empty string stands for no id issued yet.
        m_issuedSelvid = issued.empty() ? std::string() : issued.back();
        return JsonAnswer(reply);
    });
    m_server.SetHandler(std::string(kSelvidPath) + "/link/batch", [this](const Test::Request& request) {
        return JsonAnswer(m_selvid.Answer("/link/batch", request.params));
    });
    // Any page image will do: the window leaves the page as it is when an
    // image does not decode.
    m_server.Set("/images/progress.png", Test::Answer::Body("progress image", "image/png"));
    m_server.Set("/images/wait.png", Test::Answer::Body("wait image", "image/png"));
}

BundleServer::~BundleServer() = default;

std::string BundleServer::IssuedSelvid() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_issuedSelvid;
}

// Writes one [Installer] section per product, with addresses on this server. Nothing is served
// until the text goes to ServeConfiguration, so a test can alter it first.
std::string BundleServer::Configuration(const std::vector<ProductEntry>& products) const
{
    std::ostringstream ini;
    ini << "[Product]\nversion=2.4.1.7\nbuild_name=e2e-build\nmodule_name=e2e-module\n\n";
    for (const ProductEntry& product : products) {
        ini << "[Installer]\nid=" << product.id << "\nurl=" << Url("/products/" + product.id + ".img")
            << "\ninstall_order=" << product.installOrder << "\ndisplay_name=Product " << product.id << "\n";
        if (product.runInstalled) {
            ini << "run_installed.id=" << product.id << "\nrun_installed.args=" << product.runArgs << "\n";
        }
        ini << "\n";
    }
    // The parameters belong to the first product, and front() needs a list that is not empty.
    if (!products.empty()) {
        ini << "[ProductParameters]\nid=" << products.front().id
            << "\nconfig_file_name=installer.cfg\nbundle_name=E2E Bundle\nbundle_version=2.4.1.7\n"
               "zeta=last\nalpha=first\n\n";
    }
    ini << "[Splash]\nprogress=" << Url("/images/progress.png") << "\nwait=" << Url("/images/wait.png") << "\n\n";
    ini << "[Statistics]\nurl=" << Url("/statistics") << "\nid=e2e-key\n\n";
    ini << "[Mac_Environment]\nbundle_name=E2E Bundle\nbundle_version=2.4.1.7\nchannel=e2e\n";
    return ini.str();
}

void BundleServer::ServeConfiguration(const std::string& text)
{
    m_server.Set("/config.ini", Test::Answer::Body(text, "text/plain"));
}

// The path must match the one Configuration writes: id "A" is fetched from "/products/A.img".
void BundleServer::ServeProduct(const std::string& id, const boost::filesystem::path& image)
{
    m_server.Set("/products/" + id + ".img", Test::Answer::File(image));
}

void BundleServer::KnowSelvid(const std::string& id)
{
    m_selvid.AddKnownId(id);
    const std::string path = std::string(kSelvidPath) + "/used/" + id;
    // The id is captured by value because the handler outlives the reference passed in. Each known
    // id gets a handler of its own, as the id is part of the path.
    m_server.SetHandler(path, [this, id](const Test::Request& request) {
        return JsonAnswer(m_selvid.Answer("/used/" + id, request.params));
    });
}

void BundleServer::SetStatisticsReply(std::string body)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_statisticsReply = std::move(body);
}

// Returns a copy made under the lock, so callers can go through it while more packages arrive.
std::vector<std::string> BundleServer::Packages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packages;
}

// Events come in the order in which their packages arrived, and within a package in the order the
// reader gives.
std::vector<Demo::StatisticsEvent> BundleServer::Events() const
{
    std::vector<Demo::StatisticsEvent> events;
    for (const std::string& package : Packages()) {
        auto parsed = Demo::ReadStatisticsPackage(package).events;
        events.insert(events.end(), parsed.begin(), parsed.end());
    }
    return events;
}

std::vector<Demo::StatisticsEvent> BundleServer::Events(const std::string& name) const
{
    auto events = Events();
    events.erase(std::remove_if(events.begin(), events.end(), [&](const auto& e) { return e.name != name; }),
                 events.end());
    return events;
}

// Looks before it checks the time, so events that are already there succeed even with a limit of
// zero, and a count of zero succeeds at once. Every 50 ms all packages are read again. The steady
// clock keeps the limit free from changes to the system time.
bool BundleServer::WaitForEvent(const std::string& name, std::chrono::seconds limit, std::size_t count) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Events(name).size() < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace E2e
} // namespace Korvel
