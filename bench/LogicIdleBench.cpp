// How much processor time the logic thread takes while the installer waits:
// first on the start page (the configuration is read, the user has not
// pressed Install), then while a download stalls on a loopback server. Prints
// the logic thread's CPU time over each idle period; the target is under 1%
// of one core.
//
//   logic_idle_bench [seconds per phase, default 3]

#include "logic/logic/InstallerLogicImpl.h"

#include "support/FakeProcessExecutor.h"
#include "support/RecordingSplash.h"
#include "support/RecordingTracker.h"
#include "support/RuntimeFolder.h"
#include "support/TestServer.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace Korvel;
namespace fs = boost::filesystem;

namespace Korvel {

// The program's own window factory, unused here: the probe brings its own.
std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer)
{
    return std::make_unique<Test::RecordingSplash>(observer);
}

} // namespace Korvel

namespace {

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) {
        return -1;
    }
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The working loop's passes are counted through the runner, which each pass
// asks for work once; on the start page nothing counts them (null runner).
void Measure(const char* phase, std::thread& logic, int seconds, const Test::FakeProcessExecutor* runner)
{
    const double cpuBefore = ThreadCpuSeconds(logic.native_handle());
    const std::size_t passesBefore = runner ? runner->WorkPasses() : 0;
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ThreadCpuSeconds(logic.native_handle()) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("%-28s wall %.2f s  logic thread CPU %.2f ms  = %.3f%% of one core", phase, wall, cpu * 1000.0,
                100.0 * cpu / wall);
    if (runner != nullptr) {
        std::printf("  loop passes %.1f per second", static_cast<double>(runner->WorkPasses() - passesBefore) / wall);
    }
    std::printf("\n");
}

bool WaitForCall(Test::RecordingSplash& splash, const char* call)
{
    return splash.WaitForCall(call, std::chrono::seconds(30));
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    FLAGS_minloglevel = 1;
    // The instance lock goes into a runtime folder of the benchmark's own.
    const Test::RuntimeFolder runtime;

    Test::TestServer server;
    Test::Answer stalled = Test::Answer::Body(std::string(1 << 20, 'x'));
    stalled.stallAfter = 1024;
    stalled.stallFor = std::chrono::minutes(10);
    server.Set("/product.dmg", stalled);

    const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvel-idle-bench-%%%%-%%%%");
    fs::create_directories(folder);
    const fs::path config = folder / "config.ini";
    {
        fs::ofstream file(config);
        file << "[Installer]\nid=product\nurl=" << server.Url("/product.dmg") << "\n";
    }
    Settings::Set(Settings::ConfigFile, config.string());
    Settings::Set(Settings::ConfigUrl, server.Url("/config.ini"));
    Settings::Set(Settings::BundleId, "korvel-idle-bench-" + std::to_string(::getpid()));
    Settings::Set(Settings::InstallFolder, folder);

    Test::RecordingSplash* splash = nullptr;
    InstallerLogic::Impl::Components components;
    components.createTracker = [](std::shared_ptr<const Curl::CurlShare>) {
        return std::make_shared<Test::RecordingTracker>();
    };
    components.createSplash = [&splash](ISplashEventObserver& observer) {
        auto window = std::make_unique<Test::RecordingSplash>(observer);
        splash = window.get();
        return window;
    };
    Test::FakeProcessExecutor* runner = nullptr;
    components.createProcessExecutor = [&runner](IProcessExecutorObserver& observer, ProcessExecutorOptions options) {
        auto fake = std::make_unique<Test::FakeProcessExecutor>(observer, std::move(options));
        runner = fake.get();
        return fake;
    };
    components.getSelvid = [](const std::shared_ptr<IStatisticsTracker>&) { return std::string("idle-bench"); };
    components.isRunningOnRosetta = [] { return false; };
    components.freeBytes = [](const fs::path&) { return std::numeric_limits<std::uint64_t>::max(); };
    components.signingKey = folder / "no-key.pem";

    int code = 0;
    {
        InstallerLogic::Impl logic(std::move(components));
        std::thread thread([&logic] { logic.Start(); });

        if (WaitForCall(*splash, "UpdateInstallerInfo()")) {
            Measure("start page, idle", thread, seconds, nullptr);
            splash->Observer().OnStartButtonPressed();
            if (server.WaitForRequests("/product.dmg", 2, std::chrono::seconds(30))) {
                Measure("download stalled, idle", thread, seconds, runner);
            } else {
                std::printf("the download did not start\n");
                code = 1;
            }
        } else {
            std::printf("the configuration was not read\n");
            code = 1;
        }
        splash->Observer().OnExitButtonPressed();
        thread.join();
    }
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return code;
}
