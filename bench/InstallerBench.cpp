// Figures of the real installer program under Xvfb, against a loopback
// HTTPS bundle server:
//   - the time from the program's start to its window on screen, and to the
//     start page ready for the user (the configuration read);
//   - the processor time of each of its threads while it idles on the start
//     page;
//   - a bundle of 20 products of 64 KiB and one of a 1 GiB product installed
//     (needs root): the time from the press on Install to the bundle's end
//     (the BUNDLE_INSTALL_FINISHED event, by the log's own clock), with the
//     part spent downloading and the part spent in the launchers, against
//     the same work done by `curl --parallel` + `sha256sum` + `tar -xzf` on
//     the same images from the same server; and the program's peak RSS.
//
//   installer_bench [--idle-seconds N] [--large-mib N] [--rounds R]

#include "BenchOptions.h"
#include "BenchReport.h"
#include "ChildRun.h"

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
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Korvel::E2e;
using Korvel::Driver::WindowUser;
using Korvel::Driver::Xdotool;
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int idleSeconds = 5;
    std::size_t largeMiB = 1024;
    int rounds = 3;
};

Options ParseOptions(int argc, char** argv)
{
    const Korvel::Bench::BenchOptions arguments(
        argc, argv, "usage: installer_bench [--idle-seconds S] [--large-mib S] [--rounds R]");
    Options options;
    for (const auto& [name, value] : arguments.Pairs()) {
        if (name == "--idle-seconds") {
            options.idleSeconds = arguments.Positive(name, value);
        } else if (name == "--large-mib") {
            options.largeMiB = static_cast<std::size_t>(arguments.Positive(name, value));
        } else if (name == "--rounds") {
            options.rounds = arguments.Positive(name, value);
        } else {
            arguments.Fail("unknown option " + name);
        }
    }
    return options;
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
    std::printf("start to window on screen       %8.3f s\n", Korvel::Bench::Seconds(windowShown - started));
    std::printf("start to start page ready       %8.3f s  (configuration read)\n",
                Korvel::Bench::Seconds(ready - started));

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = AllThreadTicks(run.Pid());
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const auto after = AllThreadTicks(run.Pid());
    const double wall = Korvel::Bench::Seconds(Clock::now() - idleStart);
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

// The time of day of the log line around `at`, in seconds.
std::optional<double> LineTime(const std::string& log, std::size_t at)
{
    const auto lineStart = log.rfind('\n', at);
    const std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, at);
    static const std::regex time(R"((\d\d):(\d\d):(\d\d)\.(\d{6}))");
    std::smatch match;
    if (!std::regex_search(line, match, time)) {
        return std::nullopt;
    }
    return std::stoi(match[1]) * 3600.0 + std::stoi(match[2]) * 60.0 + std::stoi(match[3]) + std::stoi(match[4]) / 1e6;
}

// The time of day of the first log line that holds `text`, in seconds.
std::optional<double> LogTime(const std::string& log, const std::string& text)
{
    const auto at = log.find(text);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return LineTime(log, at);
}

// The times of day of every log line that holds `text`, in order.
std::vector<double> LogTimes(const std::string& log, const std::string& text)
{
    std::vector<double> times;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        if (const auto time = LineTime(log, at)) {
            times.push_back(*time);
        }
    }
    return times;
}

struct BundleRun {
    double seconds = 0;
    double downloadSeconds = 0;
    // From each launcher's start to its end: the installations themselves.
    double scriptSeconds = 0;
    long long peakRssKiB = 0;
};

// Seconds from one time of day to a later one (across midnight the clock starts again).
double Between(double from, double to)
{
    return to >= from ? to - from : to + 86400 - from;
}

// The bundle's products, served by one server for the installer and its peer.
class Bundle {
public:
    Bundle(const std::vector<std::string>& ids, std::size_t padding) : m_ids(ids)
    {
        std::vector<ProductEntry> products;
        int order = 0;
        for (const std::string& id : ids) {
            m_server.ServeProduct(id, MakeProductImage(m_images.Work(), id, padding));
            products.emplace_back(id, ++order, false);
        }
        m_server.ServeConfiguration(m_server.Configuration(products));
    }

    // The installer through the window: from the press on Install to the end
    // of the bundle; nothing when the bundle did not install.
    std::optional<BundleRun> Install(const std::string& display)
    {
        Sandbox sandbox;
        Xdotool xdotool(display);
        InstallerRun run(sandbox, display, {"--config-url=" + m_server.ConfigUrl()}, ServerEnvironment(m_server));
        WindowUser user(xdotool, run);
        if (!user.InstallWithLanguage("en-US")) {
            std::printf("    the installation could not be started\n");
            return std::nullopt;
        }
        BundleRun result;
        while (run.Running()) {
            result.peakRssKiB = std::max(result.peakRssKiB, PeakRssKiB(run.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto exitCode = run.WaitForExit(std::chrono::seconds(600));
        const std::string log = run.Log();
        const auto pressed = LogTime(log, "Start button pressed");
        const auto downloaded = LogTime(log, "Event \"BUNDLE_DOWNLOAD_FINISHED\" tracked");
        const auto finished = LogTime(log, "Event \"BUNDLE_INSTALL_FINISHED\" tracked");
        if (!exitCode || *exitCode != 0 || !pressed || !downloaded || !finished) {
            std::printf("    the bundle did not install\n");
            return std::nullopt;
        }
        for (const std::string& id : m_ids) {
            if (!fs::exists(sandbox.InstallRoot() / id / id)) {
                std::printf("    %s was not installed\n", id.c_str());
                return std::nullopt;
            }
        }
        result.seconds = Between(*pressed, *finished);
        result.downloadSeconds = Between(*pressed, *downloaded);
        // One installation at a time: the n-th end belongs to the n-th start.
        const auto starts = LogTimes(log, "Creating process from command line '/bin/sh'");
        const auto ends = LogTimes(log, ": process finished with exit code");
        for (std::size_t i = 0; i < std::min(starts.size(), ends.size()); ++i) {
            result.scriptSeconds += Between(starts[i], ends[i]);
        }
        return result;
    }

    // The peer: the same images fetched with curl --parallel, each checked
    // with sha256sum and unpacked with tar -xzf (which warns about the
    // appended signature: gzip's "trailing garbage", its code 2, is taken).
    std::optional<double> Peer()
    {
        Sandbox sandbox;
        const fs::path folder = sandbox.Work() / "peer";
        fs::create_directories(folder / "installed");
        std::vector<std::string> args = {
            "sh", "-euc",
            "cd \"$1\"; shift\n"
            "curl --silent --show-error --no-progress-meter --fail --parallel --remote-name-all \"$@\"\n"
            "sha256sum -- *.img >/dev/null\n"
            "for image in *.img; do\n"
            "  tar -xzf \"$image\" -C installed 2>/dev/null || [ $? -eq 2 ]\n"
            "done",
            "peer", folder.string()};
        for (const std::string& id : m_ids) {
            args.push_back(m_server.Url("/products/" + id + ".img"));
        }
        const Korvel::Test::ScopedCaBundle trust(m_server.CaFile());
        const auto figures = Korvel::Bench::RunChild(args);
        for (const std::string& id : m_ids) {
            if (!fs::exists(folder / "installed" / id / id)) {
                std::printf("    the peer did not unpack %s\n", id.c_str());
                return std::nullopt;
            }
        }
        return figures.wall;
    }

private:
    Sandbox m_images;
    BundleServer m_server;
    std::vector<std::string> m_ids;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Installs the bundle `rounds` times and runs the peer as often, in turns.
void CompareInstall(const std::string& display, const std::string& title, const std::vector<std::string>& ids,
                    std::size_t padding, int rounds, double target)
{
    Bundle bundle(ids, padding);
    std::vector<double> installer;
    std::vector<double> downloads;
    std::vector<double> scripts;
    std::vector<double> peer;
    long long peakRss = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0) {
                const auto run = bundle.Install(display);
                if (!run) {
                    return;
                }
                installer.push_back(run->seconds);
                downloads.push_back(run->downloadSeconds);
                scripts.push_back(run->scriptSeconds);
                peakRss = std::max(peakRss, run->peakRssKiB);
            } else {
                const auto seconds = bundle.Peer();
                if (!seconds) {
                    return;
                }
                peer.push_back(*seconds);
            }
        }
    }
    Korvel::Bench::PrintHeading(title + " (" + std::to_string(rounds) + " rounds, medians)", "installer",
                                "curl+sha256+tar");
    Korvel::Bench::PrintRatio("s from Install to the end", Median(installer), Median(peer), target);
    std::printf("  %-30s %12.3f\n", "  of which downloads s", Median(downloads));
    std::printf("  %-30s %12.3f\n", "  of which launcher+script s", Median(scripts));
    std::printf("  %-30s %12.1f\n", "installer peak RSS MiB", static_cast<double>(peakRss) / 1024.0);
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
        std::printf("bundle installs: skipped (installing products needs root)\n");
        return 0;
    }
    std::vector<std::string> small;
    for (int i = 1; i <= 20; ++i) {
        small.push_back("small-app-" + std::to_string(i));
    }
    CompareInstall(display.Name(), "bundle of 20 x 64 KiB installed", small, 64 * 1024, options.rounds, 1.5);
    CompareInstall(display.Name(), "bundle of 1 x " + std::to_string(options.largeMiB) + " MiB installed",
                   {"large-app"}, options.largeMiB * 1024 * 1024, std::max(1, options.rounds - 1), 1.2);
    return 0;
}
