// Figures of the real installer program under Xvfb, against a loopback
// HTTPS bundle server:
//   - the time from the program's start to its window on screen, and to the
//     start page ready for the user (the configuration read);
//   - the processor time of each of its threads while it idles on the start
//     page;
//   - its peak resident memory through a small and through a large bundle
//     (needs root: the products are installed).
//
//   installer_bench [--idle-seconds N] [--large-mib N]

#include "BundleServer.h"
#include "InstallerRun.h"
#include "ProductImages.h"
#include "WindowUser.h"
#include "Xdotool.h"
#include "XvfbDisplay.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Korvel::E2e;
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int idleSeconds = 5;
    std::size_t largeMiB = 96;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--idle-seconds") {
            options.idleSeconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--large-mib") {
            options.largeMiB = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
        }
    }
    return options;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

Environment ServerEnvironment(const BundleServer& server)
{
    return {{"CURL_CA_BUNDLE", server.CaFile()}, {"KORVEL_SELVID_BASE_URL", server.SelvidBaseUrl()}};
}

// utime + stime of one thread, in clock ticks; fields 14 and 15 of its stat line.
long long ThreadTicks(int pid, const std::string& tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::atoll(field.c_str());
        } else if (index == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

std::map<std::string, long long> AllThreadTicks(int pid)
{
    std::map<std::string, long long> ticks;
    boost::system::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        ticks[it->path().filename().string()] = ThreadTicks(pid, it->path().filename().string());
    }
    return ticks;
}

std::string ThreadName(int pid, const std::string& tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// VmHWM of the process in KiB, 0 when it cannot be read.
long long PeakRssKiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return 0;
}

void StartupAndIdle(const Options& options, const std::string& display)
{
    Sandbox sandbox;
    BundleServer server;
    server.ServeProduct("idle-app", MakeProductImage(sandbox.Work(), "idle-app"));
    server.ServeConfiguration(server.Configuration({{"idle-app", 1}}));
    Xdotool xdotool(display);

    const auto started = Clock::now();
    InstallerRun run(sandbox, display, {"--config-url=" + server.ConfigUrl()}, ServerEnvironment(server));
    while (xdotool.VisibleWindows(run.Pid()).empty() && Clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto windowShown = Clock::now();
    while (run.Log().find("Config parsed") == std::string::npos && Clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ready = Clock::now();
    std::printf("start to window on screen       %8.3f s\n", Seconds(windowShown - started));
    std::printf("start to start page ready       %8.3f s  (configuration read)\n", Seconds(ready - started));

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = AllThreadTicks(run.Pid());
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const auto after = AllThreadTicks(run.Pid());
    const double wall = Seconds(Clock::now() - idleStart);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("idle on the start page for %.1f s, processor time per thread (%% of one core, resolution %.2f %%):\n",
                wall, 100.0 / tick / wall);
    double total = 0;
    for (const auto& [tid, ticks] : after) {
        const auto it = before.find(tid);
        if (it == before.end() || ticks < 0 || it->second < 0) {
            continue;
        }
        const double share = 100.0 * static_cast<double>(ticks - it->second) / tick / wall;
        total += share;
        const bool mainThread = tid == std::to_string(run.Pid());
        std::printf("    %-8s %-18s %6.2f %%%s\n", tid.c_str(), ThreadName(run.Pid(), tid).c_str(), share,
                    mainThread ? "  (main thread)" : "");
    }
    std::printf("    whole process              %6.2f %%\n", total);
}

// Runs one bundle through the window; the program's peak RSS in KiB, 0 when the run failed.
long long BundlePeakRss(const std::string& display, const std::vector<std::string>& ids, std::size_t padding)
{
    Sandbox sandbox;
    BundleServer server;
    std::vector<ProductEntry> products;
    int order = 0;
    for (const std::string& id : ids) {
        server.ServeProduct(id, MakeProductImage(sandbox.Work(), id, padding));
        products.emplace_back(id, ++order, false);
    }
    server.ServeConfiguration(server.Configuration(products));
    Xdotool xdotool(display);
    InstallerRun run(sandbox, display, {"--config-url=" + server.ConfigUrl()}, ServerEnvironment(server));
    WindowUser user(xdotool, run);
    if (!user.InstallWithLanguage("en-US")) {
        std::printf("    the installation could not be started\n");
        return 0;
    }
    long long peak = 0;
    while (run.Running()) {
        peak = std::max(peak, PeakRssKiB(run.Pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto exitCode = run.WaitForExit(std::chrono::seconds(300));
    if (!exitCode || *exitCode != 0 || server.Events("BUNDLE_INSTALL_FINISHED").empty()) {
        std::printf("    the bundle did not install\n");
        return 0;
    }
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    if (!XvfbDisplay::ToolsAvailable() || !fs::exists(InstallerRun::Program())) {
        std::printf("installer bench: needs Xvfb, xdotool and the built installer\n");
        return 1;
    }
    XvfbDisplay display;

    StartupAndIdle(options, display.Name());

    if (::geteuid() != 0) {
        std::printf("peak RSS per bundle: skipped (installing products needs root)\n");
        return 0;
    }
    const std::size_t largeBytes = options.largeMiB * 1024 * 1024 / 2;
    const long long small = BundlePeakRss(display.Name(), {"small-app"}, 64 * 1024);
    const long long large = BundlePeakRss(display.Name(), {"large-app-1", "large-app-2"}, largeBytes);
    std::printf("peak RSS, bundle of 1 x 64 KiB      %8.1f MiB\n", static_cast<double>(small) / 1024.0);
    std::printf("peak RSS, bundle of 2 x %4zu MiB     %8.1f MiB\n", largeBytes / (1024 * 1024),
                static_cast<double>(large) / 1024.0);
    if (small > 0 && large > 0) {
        std::printf("ratio large/small                   %8.2f\n",
                    static_cast<double>(large) / static_cast<double>(small));
    }
    return 0;
}
