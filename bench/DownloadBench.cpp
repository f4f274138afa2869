// Download benchmark: the download engine against `curl --parallel`, fetching
// the same files over HTTPS from one loopback server, each client in a child
// process of its own so that wall time, processor time (user + system) and
// peak RSS (the child's rusage) are measured alike. Four cases:
//   4 x 128 MiB and 200 x 100 KiB, straight over loopback and through a
//   slow link that adds 50 ms to every round trip (support/DelayProxy.h).
// Rounds alternate which client goes first; medians are printed.
//
//   download_bench [--rounds R] [--large-mib S] [--round-trip-ms T] [--dir PATH] [--curl PROGRAM]
//
// Defaults: 5 rounds, 128 MiB, 50 ms, files in /dev/shm. curl runs with its
// own defaults for --parallel (up to 50 connections at once).

#include "BenchOptions.h"
#include "BenchReport.h"
#include "ChildRun.h"

#include "logic/downloader/Downloader.h"
#include "logic/helpers/CurlHelper.h"
#include "logic/helpers/CurlShare.h"

#include "support/DelayProxy.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Korvel::Test::Answer;
using Korvel::Test::DelayProxy;
using Korvel::Test::TestServer;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Options {
    int rounds = 5;
    std::uint64_t largeMiB = 128;
    int roundTripMs = 50;
    fs::path dir = "/dev/shm";
    std::string curl = "curl";
};

// Many small files are also compared with curl held to the engine's
// connections per host.
constexpr int kEngineConnectionsPerHost = static_cast<int>(Korvel::Curl::kMaxConnectionsPerHost);

// One case: how many files of which size, over which link, held to which targets.
struct Case {
    int files;
    std::uint64_t size;
    bool slowLink;
    double wallTarget;
    double cpuTarget; // 0: none
};

using Measure = Korvel::Bench::ChildFigures;

Options ParseOptions(int argc, char** argv)
{
    const Korvel::Bench::BenchOptions arguments(
        argc, argv,
        "usage: download_bench [--rounds R] [--large-mib S] [--round-trip-ms T] [--dir PATH] [--curl PROGRAM]");
    Options options;
    for (const auto& [name, value] : arguments.Pairs()) {
        if (name == "--rounds") {
            options.rounds = arguments.Positive(name, value);
        } else if (name == "--large-mib") {
            options.largeMiB = static_cast<std::uint64_t>(arguments.Number(name, value, 1));
        } else if (name == "--round-trip-ms") {
            options.roundTripMs = static_cast<int>(arguments.Number(name, value, 0));
        } else if (name == "--dir") {
            options.dir = value;
        } else if (name == "--curl") {
            options.curl = value;
        } else {
            arguments.Fail("unknown option " + name);
        }
    }
    return options;
}

// Writes a file of the given size piece by piece, never holding it whole.
void MakeFile(const fs::path& path, std::uint64_t size)
{
    const std::string piece = Korvel::Test::PatternBody(std::min(size, kMiB));
    std::ofstream out(path.string(), std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += piece.size()) {
        out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - written)));
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

bool SameContent(const fs::path& a, const fs::path& b)
{
    if (fs::file_size(a) != fs::file_size(b)) {
        return false;
    }
    std::ifstream left(a.string(), std::ios::binary);
    std::ifstream right(b.string(), std::ios::binary);
    std::vector<char> x(kMiB);
    std::vector<char> y(kMiB);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<size_t>(left.gcount())) != 0) {
            return false;
        }
    }
    return true;
}

// The --measure mode: runs the program and writes its figures to the file.
// The clients are started from this small process, not from the benchmark
// with its server and files: a child's peak RSS counts the memory of the
// process it was started from.
int MeasureChild(const fs::path& results, const std::vector<std::string>& args)
{
    try {
        const Measure measure = Korvel::Bench::RunChild(args);
        std::ofstream(results.string()) << measure.wall << " " << measure.cpu << " " << measure.peakRssKiB << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "download_bench: " << e.what() << "\n";
        return 1;
    }
}

// Runs a client through the --measure mode of this program.
Measure Spawn(const fs::path& self, const fs::path& results, const std::vector<std::string>& args)
{
    std::vector<std::string> measured = {self.string(), "--measure", results.string()};
    measured.insert(measured.end(), args.begin(), args.end());
    Korvel::Bench::RunChild(measured);
    Measure measure;
    std::ifstream in(results.string());
    if (!(in >> measure.wall >> measure.cpu >> measure.peakRssKiB)) {
        throw std::runtime_error("no figures from " + args[0]);
    }
    return measure;
}

// The child side: one engine run into the output folder.
int RunEngine(const fs::path& outputs, const std::vector<std::string>& urls)
{
    FLAGS_minloglevel = 1;
    class Observer : public Korvel::IDownloaderEvents {
    public:
        void OnWorkFinished(unsigned long long) override { result = 0; }
        void OnWorkFailed(unsigned long long, unsigned long long, std::string message) override
        {
            std::cerr << "engine run failed: " << message << "\n";
            result = 1;
        }
        int result = -1;
    } observer;
    std::mutex mutex;
    std::condition_variable condition;
    bool queued = false;
    // As the installer builds it: one share of name lookups and TLS sessions.
    Korvel::Downloader downloader(
        observer,
        [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                queued = true;
            }
            condition.notify_one();
        },
        std::make_shared<const Korvel::Curl::CurlShare>());
    std::vector<Korvel::DownloadItem> items;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string id = "file" + std::to_string(i);
        items.push_back({id, urls[i], std::make_unique<std::ofstream>((outputs / id).string(), std::ios::binary)});
    }
    downloader.Download(std::move(items));
    while (observer.result < 0) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return queued; });
            queued = false;
        }
        downloader.DoMainThreadWork();
    }
    return observer.result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string SizeText(std::uint64_t size)
{
    return size >= kMiB ? std::to_string(size / kMiB) + " MiB" : std::to_string(size / kKiB) + " KiB";
}

void RunCase(const Options& options, const fs::path& self, const Case& test)
{
    const fs::path folder = options.dir / fs::unique_path("korvel-bench-%%%%-%%%%");
    const fs::path sources = folder / "sources";
    const fs::path outputs = folder / "outputs";
    fs::create_directories(sources);
    struct Cleanup {
        fs::path folder;
        ~Cleanup()
        {
            boost::system::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};

    Korvel::Test::TestCa ca;
    const Korvel::Test::ScopedCaBundle trust(ca);
    TestServer server(ca, Korvel::Test::ServerCapacity::Benchmark());
    std::unique_ptr<DelayProxy> link;
    if (test.slowLink) {
        link = std::make_unique<DelayProxy>(server.Port(),
                                            DelayProxy::Link{std::chrono::milliseconds(options.roundTripMs / 2), 0});
    }
    std::vector<std::string> urls;
    for (int i = 0; i < test.files; ++i) {
        const std::string name = "file" + std::to_string(i);
        MakeFile(sources / name, test.size);
        server.Set("/" + name, Answer::File(sources / name));
        urls.push_back(link ? link->Url("/" + name) : server.Url("/" + name));
    }

    std::vector<std::string> engine = {self.string(), "--engine", outputs.string()};
    engine.insert(engine.end(), urls.begin(), urls.end());
    std::vector<std::string> curl = {options.curl,          "--silent", "--show-error",
                                     "--no-progress-meter", "--fail",   "--parallel"};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        curl.insert(curl.end(), {"--output", (outputs / ("file" + std::to_string(i))).string(), urls[i]});
    }

    // Many files also go to curl held to the engine's connections per host,
    // the same work over the same number of connections.
    std::vector<std::string> curlCapped = curl;
    curlCapped.insert(curlCapped.begin() + 6, {"--parallel-max", std::to_string(kEngineConnectionsPerHost)});
    const bool cappedPeer = test.files > kEngineConnectionsPerHost;

    struct Client {
        const char* name;
        const std::vector<std::string>* command;
        std::vector<Measure> runs;
    };
    std::vector<Client> clients = {{"engine", &engine, {}}, {"curl", &curl, {}}};
    if (cappedPeer) {
        clients.push_back({"curl --parallel-max", &curlCapped, {}});
    }
    for (int round = 0; round < options.rounds; ++round) {
        // Rotating the order keeps warm caches from favouring one side.
        for (std::size_t turn = 0; turn < clients.size(); ++turn) {
            Client& client = clients[(static_cast<std::size_t>(round) + turn) % clients.size()];
            fs::remove_all(outputs);
            fs::create_directories(outputs);
            const Measure measure = Spawn(self, folder / "figures", *client.command);
            for (int i = 0; i < test.files; ++i) {
                const std::string name = "file" + std::to_string(i);
                const bool complete = round == 0 ? SameContent(sources / name, outputs / name)
                                                 : fs::file_size(outputs / name) == test.size;
                if (!complete) {
                    throw std::runtime_error(std::string(client.name) + " output " + name + " differs from its source");
                }
            }
            client.runs.push_back(measure);
        }
    }
    const std::vector<Measure>& engineRuns = clients[0].runs;
    const std::vector<Measure>& curlRuns = clients[1].runs;

    auto median = [](const std::vector<Measure>& runs, double Measure::*field) {
        std::vector<double> values;
        for (const Measure& run : runs) {
            values.push_back(run.*field);
        }
        return Median(values);
    };
    auto peakMiB = [](const std::vector<Measure>& runs) {
        long peak = 0;
        for (const Measure& run : runs) {
            peak = std::max(peak, run.peakRssKiB);
        }
        return static_cast<double>(peak) / 1024.0;
    };
    const std::string where = test.slowLink ? std::to_string(options.roundTripMs) + " ms round trip" : "loopback";
    Korvel::Bench::PrintHeading(std::to_string(test.files) + " x " + SizeText(test.size) + " over HTTPS, " + where +
                                    " (" + std::to_string(options.rounds) + " rounds, medians)",
                                "engine", "curl --parallel");
    const double engineWall = median(engineRuns, &Measure::wall);
    const double curlWall = median(curlRuns, &Measure::wall);
    Korvel::Bench::PrintRatio("wall s", engineWall, curlWall, test.wallTarget);
    if (test.cpuTarget > 0) {
        Korvel::Bench::PrintRatio("CPU s (user + system)", median(engineRuns, &Measure::cpu),
                                  median(curlRuns, &Measure::cpu), test.cpuTarget);
    } else {
        Korvel::Bench::PrintPair("CPU s (user + system)", median(engineRuns, &Measure::cpu),
                                 median(curlRuns, &Measure::cpu));
    }
    const double payloadMiB = static_cast<double>(test.files) * static_cast<double>(test.size) / kMiB;
    Korvel::Bench::PrintPair("MiB/s", payloadMiB / engineWall, payloadMiB / curlWall);
    Korvel::Bench::PrintPair("peak RSS MiB (highest)", peakMiB(engineRuns), peakMiB(curlRuns));
    if (cappedPeer) {
        const std::vector<Measure>& cappedRuns = clients[2].runs;
        const std::string peer = "curl, " + std::to_string(kEngineConnectionsPerHost) + " conns";
        Korvel::Bench::PrintHeading("  the same against curl --parallel-max " +
                                        std::to_string(kEngineConnectionsPerHost) + " (no target)",
                                    "engine", peer);
        Korvel::Bench::PrintPair("wall s", engineWall, median(cappedRuns, &Measure::wall));
        Korvel::Bench::PrintPair("CPU s (user + system)", median(engineRuns, &Measure::cpu),
                                 median(cappedRuns, &Measure::cpu));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--engine") {
        return RunEngine(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    if (argc >= 4 && std::string(argv[1]) == "--measure") {
        return MeasureChild(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    const Options options = ParseOptions(argc, argv);
    // Both clients go straight to the loopback server.
    const Korvel::Test::NoProxyEnvironment direct;
    // The targets: many small files may cost at most 1.2x curl's wall and
    // processor time over loopback, and no more wall time (1.3x processor
    // time) where round trips dominate; large files stay within 1.05x.
    const Case cases[] = {
        {4, options.largeMiB * kMiB, false, 1.05, 0},
        {200, 100 * kKiB, false, 1.2, 1.2},
        {4, options.largeMiB * kMiB, true, 1.05, 0},
        {200, 100 * kKiB, true, 1.0, 1.3},
    };
    try {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        for (const Case& test : cases) {
            RunCase(options, self, test);
        }
    } catch (const std::exception& e) {
        std::cerr << "download_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
