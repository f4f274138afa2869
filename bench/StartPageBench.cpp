// Start page benchmark: how long the installer logic takes from its start
// until the start page is ready (the configuration downloaded and read, every
// product's download size known, the page shown and its information updated),
// for a bundle of 1 and of 20 products, over HTTPS through a slow link that
// adds 50 ms to every round trip (support/DelayProxy.h). The logic and its
// downloads are the real ones; the window, the tracker, the process runner
// and the Selvid step are stand-ins.
//
//   start_page_bench [--rounds R] [--round-trip-ms T] [--products N]

#include "BenchOptions.h"
#include "BenchReport.h"

#include "logic/logic/InstallerLogicImpl.h"
#include "support/ClearedSettings.h"
#include "support/DelayProxy.h"
#include "support/FakeProcessExecutor.h"
#include "support/RecordingSplash.h"
#include "support/RecordingTracker.h"
#include "support/RuntimeFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCa.h"
#include "support/TestServer.h"
#include "utils/Settings.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Korvel;
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace Korvel {

// The program's own window factory, unused here: the benchmark brings its own.
std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer)
{
    return std::make_unique<Test::RecordingSplash>(observer);
}

} // namespace Korvel

namespace {

struct Options {
    int rounds = 5;
    int roundTripMs = 50;
    int products = 20;
};

Options ParseOptions(int argc, char** argv)
{
    const Korvel::Bench::BenchOptions arguments(
        argc, argv, "usage: start_page_bench [--rounds R] [--round-trip-ms T] [--products N]");
    Options options;
    for (const auto& [name, value] : arguments.Pairs()) {
        if (name == "--rounds") {
            options.rounds = arguments.Positive(name, value);
        } else if (name == "--round-trip-ms") {
            options.roundTripMs = arguments.Positive(name, value);
        } else if (name == "--products") {
            options.products = arguments.Positive(name, value);
        } else {
            arguments.Fail("unknown option " + name);
        }
    }
    return options;
}

// When things happened, from the server's and the window's side.
class Timeline {
public:
    void SizeQueried()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_sizeQueries;
    }

    // The start page is ready once it is shown and its information updated
    // after every product's size query reached the server.
    void WindowCall(const std::string& call, std::size_t products)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (call == "SetPage(1)") {
            m_startPage = Clock::now();
        } else if (call == "UpdateInstallerInfo()" && m_startPage && !m_ready && m_sizeQueries >= products) {
            m_ready = Clock::now();
        }
    }

    std::optional<Clock::time_point> Ready() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ready;
    }

    std::size_t SizeQueries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizeQueries;
    }

private:
    mutable std::mutex m_mutex;
    std::size_t m_sizeQueries = 0;
    std::optional<Clock::time_point> m_startPage;
    std::optional<Clock::time_point> m_ready;
};

// One start of the logic against a fresh server; seconds until the start
// page was ready, nothing when it never was.
std::optional<double> StartPageReady(const Options& options, const Test::TestCa& ca, int products, int run)
{
    Test::TestServer server(ca, Test::ServerCapacity::Benchmark());
    Test::DelayProxy link(server.Port(), {std::chrono::milliseconds(options.roundTripMs / 2), 0});
    Timeline timeline;

    std::ostringstream config;
    for (int i = 0; i < products; ++i) {
        const std::string path = "/products/product-" + std::to_string(i) + ".img";
        config << "[Installer]\nid=product-" << i << "\nurl=" << link.Url(path) << "\ninstall_order=" << i << "\n\n";
        server.SetHandler(path, [&timeline](const Test::Request& request) {
            if (request.method == "HEAD") {
                timeline.SizeQueried();
            }
            return Test::Answer::Body(std::string(64 * 1024, 'p'));
        });
    }
    server.Set("/config.ini", Test::Answer::Body(config.str(), "text/plain"));

    const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvel-start-page-bench-%%%%-%%%%");
    fs::create_directories(folder);
    const Test::ClearedSettings cleared{Settings::ConfigFile, Settings::ConfigUrl, Settings::BundleId,
                                        Settings::InstallFolder};
    Settings::Set(Settings::ConfigUrl, link.Url("/config.ini"));
    Settings::Set(Settings::BundleId,
                  "korvel-start-page-bench-" + std::to_string(::getpid()) + "-" + std::to_string(run));
    Settings::Set(Settings::InstallFolder, folder);

    Test::RecordingSplash* splash = nullptr;
    InstallerLogic::Impl::Components components;
    components.createTracker = [](std::shared_ptr<const Curl::CurlShare>) {
        return std::make_shared<Test::RecordingTracker>();
    };
    components.createSplash = [&splash, &timeline, products](ISplashEventObserver& observer) {
        auto window = std::make_unique<Test::RecordingSplash>(observer);
        window->SetResponder([&timeline, products](const std::string& call) {
            timeline.WindowCall(call, static_cast<std::size_t>(products));
        });
        splash = window.get();
        return window;
    };
    components.createProcessExecutor = [](IProcessExecutorObserver& observer, ProcessExecutorOptions processOptions) {
        return std::make_unique<Test::FakeProcessExecutor>(observer, std::move(processOptions));
    };
    components.getSelvid = [](const std::shared_ptr<IStatisticsTracker>&) { return std::string("start-page-bench"); };
    components.isRunningOnRosetta = [] { return false; };
    components.freeBytes = [](const fs::path&) { return std::numeric_limits<std::uint64_t>::max(); };
    components.signingKey = folder / "no-key.pem";

    std::optional<double> seconds;
    {
        InstallerLogic::Impl logic(std::move(components));
        const auto start = Clock::now();
        std::thread thread([&logic] { logic.Start(); });
        const auto limit = start + std::chrono::seconds(60);
        while (!timeline.Ready() && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (const auto ready = timeline.Ready()) {
            seconds = std::chrono::duration<double>(*ready - start).count();
        } else {
            std::fprintf(stderr,
                         "start_page_bench: the start page was not ready within 60 s (%zu of %d size queries)\n",
                         timeline.SizeQueries(), products);
        }
        splash->Observer().OnExitButtonPressed();
        thread.join();
    }
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return seconds;
}

// Standard output goes nowhere while it lives: the configuration reader
// prints every configuration it reads there.
class QuietStandardOutput {
public:
    QuietStandardOutput() : m_saved(::dup(1))
    {
        std::fflush(stdout);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, 1);
        ::close(nowhere);
    }
    ~QuietStandardOutput()
    {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    int m_saved;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    FLAGS_minloglevel = 1;
    const Options options = ParseOptions(argc, argv);
    const Test::NoProxyEnvironment direct;
    // The instance locks go into a runtime folder of the benchmark's own.
    const Test::RuntimeFolder runtime;
    Test::TestCa ca;
    const Test::ScopedCaBundle trust(ca);

    std::vector<double> one;
    std::vector<double> many;
    for (int round = 0; round < options.rounds; ++round) {
        // Alternating the order keeps warm caches from favouring one side.
        for (int turn = 0; turn < 2; ++turn) {
            const bool manyTurn = (round + turn) % 2 == 1;
            std::optional<double> seconds;
            {
                const QuietStandardOutput quiet;
                seconds = StartPageReady(options, ca, manyTurn ? options.products : 1, round * 2 + turn);
            }
            if (!seconds) {
                return 1;
            }
            (manyTurn ? many : one).push_back(*seconds);
        }
    }
    Bench::PrintHeading("start page ready over HTTPS at " + std::to_string(options.roundTripMs) + " ms round trip (" +
                            std::to_string(options.rounds) + " rounds, medians)",
                        std::to_string(options.products) + " products", "1 product");
    Bench::PrintRatio("s from start", Median(many), Median(one), 1.3);
    return 0;
}
