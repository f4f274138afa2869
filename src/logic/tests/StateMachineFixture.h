#pragma once

// The state machine built from fakes: a recording window, a recording process
// runner, a recording tracker, a Selvid, a Rosetta answer and free-space
// figures chosen by the test. The configuration reader, the image controller
// and the downloader are the real ones. Tests either step the loop themselves
// on the test thread (Pass, the handlers through the peer) or run the logic
// thread (StartLogicThread) and act as the main thread through the window's
// observer.

#include "logic/logic/InstallerLogicImpl.h"

#include "support/ClearedSettings.h"
#include "support/FakeProcessExecutor.h"
#include "support/Files.h"
#include "support/RecordingSplash.h"
#include "support/RecordingTracker.h"
#include "support/RuntimeFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/TempHome.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Korvel {

// Reaches the state machine's private parts for the tests.
class InstallerLogicTestPeer {
public:
    explicit InstallerLogicTestPeer(InstallerLogic::Impl& impl) : m_impl(impl) {}

    IConfigParserObserver& Config() { return m_impl; }
    ISplashImageControllerObserver& Images() { return m_impl; }
    IDownloaderEvents& Downloads() { return m_impl; }
    IProcessExecutorObserver& Processes() { return m_impl; }
    ISplashEventObserver& Window() { return m_impl; }

    std::list<InstallerItem>& Products() { return m_impl.installers; }
    std::vector<ProductParameters>& Parameters() { return m_impl.productParameters; }
    std::vector<StartItem>& StartItems() { return m_impl.startItems; }
    std::vector<std::pair<ISplash::Page, std::string>>& ProgressImages() { return m_impl.progressImages; }
    const boost::filesystem::path& TempDir() const { return m_impl.tempDir; }

    int State() const { return m_impl.state.load(); }
    void SetState(InstallerLogic::State state) { m_impl.state = state; }
    int FailedDownloads() const { return m_impl.bundleFailedDownloads.load(); }
    int FailedInstalls() const { return m_impl.bundleFailedInstalls.load(); }
    void SetFailedDownloads(int count) { m_impl.bundleFailedDownloads = count; }
    void SetFailedInstalls(int count) { m_impl.bundleFailedInstalls = count; }
    void SetInstanceLockTaken(bool taken) { m_impl.instanceLockTaken = taken; }
    void SetProductDisplayName(const std::string& name) { m_impl.productDisplayName = name; }

    bool Pass() { return m_impl.RunPass(); }
    void WaitForWork(std::chrono::milliseconds timeout) { m_impl.waker.WaitFor(timeout); }
    void Install() { m_impl.Install(); }
    void StartDownloadingInstallers() { m_impl.StartDownloadingInstallers(); }
    bool NotEnoughDiskSpaceAvailable() { return m_impl.NotEnoughDiskSpaceAvailable(); }
    void Run(const std::vector<StartItem>& items) { m_impl.Run(items); }
    void WriteCustomParamsForProduct(const std::string& name) { m_impl.WriteCustomParamsForProduct(name); }

private:
    InstallerLogic::Impl& m_impl;
};

namespace Test {

// A signed image of the product with this id, made with the build's development key.
const std::string& SignedImageBytes(const std::string& id);

// The names of the events, in order.
std::vector<std::string> EventNames(const RecordingTracker& tracker);
// The events of that name, in order.
std::vector<TrackedEvent> EventsNamed(const RecordingTracker& tracker, const std::string& name);
// The parameters of an event as "KEY=value" texts, in order.
std::vector<std::string> ParameterTexts(const TrackedEvent& event);

class StateMachineTest : public ::testing::Test {
protected:
    using Execution = FakeProcessExecutor::Execution;
    using Mode = IProcessExecutorObserver::Mode;
    using ProcessState = IProcessExecutorObserver::ProcessState;

    static constexpr std::chrono::seconds kWait{60};

    StateMachineTest();
    ~StateMachineTest() override;

    // Builds the state machine; called by the first use of Peer.
    void Build();
    InstallerLogicTestPeer& Peer();
    // A fresh state machine with a fresh tracker.
    void Rebuild();

    // A product with a status, its signed image in place from Downloaded on.
    // Its size is its image's by default, so the disk check asks the server nothing.
    InstallerItem& AddProduct(const std::string& id, InstallerItem::Status status,
                              std::optional<std::uint64_t> size = std::nullopt);

    // Steps the loop on the test thread until the condition holds or the loop ends.
    bool PassUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWait);

    // Runs Impl::Start on a thread of its own, as the program does.
    void StartLogicThread();
    // Waits for the logic thread to end (the window has been closed).
    bool JoinLogicThread(std::chrono::milliseconds timeout = kWait);

    InstallerItem::Status StatusOf(const std::string& id);
    boost::filesystem::path ConfigFolder() const;

    ClearedSettings settings{Settings::InstallFolder, Settings::Selvid,     Settings::PreferredBrowser,
                             Settings::Locale,        Settings::BuildName,  Settings::ModuleName,
                             Settings::TestCrash,     Settings::ConfigFile, Settings::DebugInfo,
                             Settings::StagingValue};
    TempHome home;
    ScopedEnvironment xdgConfigHome{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
    // The instance lock goes to the state folder and the runtime folder, and with them.
    ScopedEnvironment xdgStateHome{"XDG_STATE_HOME", (home.path() / ".local/state").string()};
    RuntimeFolder runtimeFolder;
    TestServer server;
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    RecordingSplash* splash = nullptr;
    FakeProcessExecutor* runner = nullptr;
    std::atomic<std::uint64_t> tempFreeBytes{UINT64_MAX};
    std::atomic<std::uint64_t> installFreeBytes{UINT64_MAX};
    // The most bytes an image of unknown size may take; tests make it small.
    std::uint64_t unknownImageSizeCeiling = InstallerLogic::Impl::Components().unknownImageSizeCeiling;
    std::atomic<bool> rosetta{false};
    std::function<std::string()> selvidSource = [] { return std::string("selvid-from-test"); };
    std::vector<boost::filesystem::path> freeSpaceQueries;
    std::unique_ptr<InstallerLogic::Impl> impl;

private:
    std::optional<InstallerLogicTestPeer> m_peer;
    std::thread m_logicThread;
    std::atomic<bool> m_logicThreadDone{false};
};

} // namespace Test
} // namespace Korvel
