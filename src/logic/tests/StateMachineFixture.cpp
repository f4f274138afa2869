/*
 * Builds the state machine on fakes and lets a test drive it, either pass by pass or on a thread
 * of its own. The constructor only writes settings; the first call of Peer builds the machine, so
 * values that Build copies must be chosen before that. The component callbacks capture the fixture
 * and read its members when called, which lets a test change those answers later. The destructor
 * ends a running logic thread before it destroys the machine that thread uses.
 */
#include "StateMachineFixture.h"

#include "support/ProductSigning.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>

#include <map>
#include <mutex>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace Korvel {
namespace Test {
namespace {

// The lock that names the bundle is machine-wide: every test process takes its own.
std::string UniqueBundleId()
{
    // The process id separates parallel test processes and the counter separates fixtures within
    // one process, as in korvel-logic-test-4711-2.
    static int counter = 0;
    return "korvel-logic-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// InstallFailed counts as well: an install was attempted, so the image had been downloaded.
bool HasImage(InstallerItem::Status status)
{
    return status == InstallerItem::Downloaded || status == InstallerItem::Installing ||
           status == InstallerItem::InstallFailed || status == InstallerItem::Installed ||
           status == InstallerItem::Started;
}

} // namespace

// Each id is built once per process. The lock is held during the build, so two callers cannot make
// the same image twice. The returned reference stays valid because map entries do not move on
// insertion and none are erased.
const std::string& SignedImageBytes(const std::string& id)
{
    static std::mutex lock;
    static std::map<std::string, std::string> images;
    std::lock_guard<std::mutex> guard(lock);
    const auto found = images.find(id);
    if (found != images.end()) {
        return found->second;
    }
    const fs::path work = fs::temp_directory_path() / fs::unique_path("korvel-logic-image-%%%%-%%%%");
    const fs::path product = work / id;
    fs::create_directories(product);
    WriteFile(product / id, "#!/bin/sh\nexit 0\n");
    const fs::path image = work / (id + ".dmg");
    MakeProductImage(product, image);
    std::string bytes = ReadFile(image);
    // With an error code, remove_all does not throw for a folder it cannot delete; the bytes have
    // been read by then.
    boost::system::error_code ignored;
    fs::remove_all(work, ignored);
    return images.emplace(id, std::move(bytes)).first->second;
}

std::vector<std::string> EventNames(const RecordingTracker& tracker)
{
    return tracker.Names();
}

std::vector<TrackedEvent> EventsNamed(const RecordingTracker& tracker, const std::string& name)
{
    std::vector<TrackedEvent> found;
    for (const TrackedEvent& event : tracker.Events()) {
        if (event.name == name) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<std::string> ParameterTexts(const TrackedEvent& event)
{
    std::vector<std::string> texts;
    for (const auto& [key, value] : event.parameters) {
        texts.push_back(key + "=" + value);
    }
    return texts;
}

StateMachineTest::StateMachineTest()
{
    Settings::Set(Settings::BundleId, UniqueBundleId());
    Settings::Set(Settings::ProductDisplayName, std::string("Korvel Zentaro"));
    // Nothing may reach beyond the loopback interface.
    Settings::Set(Settings::ConfigUrl, server.Url("/config.ini"));
}

StateMachineTest::~StateMachineTest()
{
    if (m_logicThread.joinable()) {
        // The loop has to be stopped before the join, which would otherwise wait for it forever.
        // After a successful JoinLogicThread the thread is no longer joinable and this is skipped.
        impl->StopLoop();
        m_logicThread.join();
    }
    impl.reset();
}

void StateMachineTest::Build()
{
    InstallerLogic::Impl::Components components;
    components.createTracker = [this](std::shared_ptr<const Curl::CurlShare>) { return tracker; };
    components.createSplash = [this](ISplashEventObserver& observer) {
        auto window = std::make_unique<RecordingSplash>(observer);
        // The machine gets ownership of the window and the fixture keeps a plain pointer, valid
        // only as long as the window lives. The process runner below is handled the same way.
        splash = window.get();
        return window;
    };
    components.createProcessExecutor = [this](IProcessExecutorObserver& observer, ProcessExecutorOptions options) {
        auto fake = std::make_unique<FakeProcessExecutor>(observer, std::move(options));
        runner = fake.get();
        return fake;
    };
    components.getSelvid = [this](const std::shared_ptr<IStatisticsTracker>&) { return selvidSource(); };
    components.isRunningOnRosetta = [this] { return rosetta.load(); };
    components.freeBytes = [this](const fs::path& path) {
        freeSpaceQueries.push_back(path);
        // Paths other than the temporary folder get the install figure. Both start at UINT64_MAX,
        // so space runs short only when a test lowers one.
        return path == Util::GetTempDir() ? tempFreeBytes.load() : installFreeBytes.load();
    };
    // Copied here, so a later change takes effect only after Rebuild.
    components.unknownImageSizeCeiling = unknownImageSizeCeiling;
    components.signingKey = DevSigningPublicKey();
    impl = std::make_unique<InstallerLogic::Impl>(std::move(components));
    m_peer.emplace(*impl);
}

InstallerLogicTestPeer& StateMachineTest::Peer()
{
    if (!m_peer) {
        Build();
    }
    return *m_peer;
}

void StateMachineTest::Rebuild()
{
    // The peer refers to the old machine and goes first. That machine is destroyed before the new
    // one is built, so two never exist under the same bundle id. References obtained through the
    // old peer are invalid afterwards.
    m_peer.reset();
    impl.reset();
    tracker = std::make_shared<RecordingTracker>();
    Build();
}

InstallerItem& StateMachineTest::AddProduct(const std::string& id, InstallerItem::Status status,
                                            std::optional<std::uint64_t> size)
{
    InstallerItem item;
    item.id = id;
    item.url = server.Url("/" + id + ".dmg");
    item.displayName = "Product " + id;
    item.status = status;
    // Only a missing size falls back to the image's; an explicit 0 is kept.
    item.downloadSize = size ? *size : SignedImageBytes(id).size();
    if (HasImage(status)) {
        item.downloadFile = Peer().TempDir() / (id + "-image.dmg");
        WriteFile(item.downloadFile, SignedImageBytes(id));
    }
    Peer().Products().push_back(std::move(item));
    // Products are in a std::list, so this reference survives later additions.
    return Peer().Products().back();
}

bool StateMachineTest::PassUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline || !Peer().Pass()) {
            // The condition is asked once more, since it may have come true after the check at the
            // top of the loop.
            return condition();
        }
        if (condition()) {
            return true;
        }
        // The wait is capped at 100 ms so that the condition and the deadline are looked at again
        // even if nothing wakes the loop.
        Peer().WaitForWork(std::chrono::milliseconds(100));
    }
    return true;
}

void StateMachineTest::StartLogicThread()
{
    // Builds the machine on the calling thread, before the new thread uses impl.
    Peer();
    m_logicThreadDone = false;
    m_logicThread = std::thread([this] {
        try {
            impl->Start();
        } catch (...) {
        }
        m_logicThreadDone = true;
    });
}

bool StateMachineTest::JoinLogicThread(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // std::thread has no join with a timeout, so the flag is polled first. On a timeout the thread
    // stays joinable and is left to the destructor.
    while (!m_logicThreadDone) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_logicThread.join();
    return true;
}

InstallerItem::Status StateMachineTest::StatusOf(const std::string& id)
{
    for (const InstallerItem& product : Peer().Products()) {
        if (product.id == id) {
            return product.status;
        }
    }
    // An unknown id throws, so a mistyped one cannot pass for a real status.
    throw std::runtime_error("no product " + id);
}

fs::path StateMachineTest::ConfigFolder() const
{
    // The same folder the fixture exports as XDG_CONFIG_HOME.
    return home.path() / ".config";
}

} // namespace Test
} // namespace Korvel

namespace Korvel {

// The window of the program's own construction path, for the tests' binary.
std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer)
{
    // Unlike the factory in Build, this one leaves the fixture's splash pointer untouched.
    return std::make_unique<Test::RecordingSplash>(observer);
}

} // namespace Korvel
