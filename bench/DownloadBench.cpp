// Download benchmark: the download engine against `curl --parallel`, fetching
// the same files from a loopback server, each in a child process of its own so
// that wall time and peak RSS (the child's rusage) are measured alike.
//
//   download_bench [--files N] [--size-mib S[,S...]] [--rounds R] [--dir PATH] [--curl PROGRAM]
//
// Defaults: 4 files of 128 MiB in /dev/shm, 5 rounds, medians printed. Several
// sizes show whether the peak RSS grows with the payload.

#include "logic/downloader/Downloader.h"

#include "support/ScopedEnvironment.h"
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
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = boost::filesystem;
using Korvel::Test::Answer;
using Korvel::Test::TestServer;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Options {
    int files = 4;
    std::vector<std::uint64_t> sizesMiB{128};
    int rounds = 5;
    fs::path dir = "/dev/shm";
    std::string curl = "curl";
};

struct Measure {
    double seconds = 0;
    long peakRssKiB = 0;
};

[[noreturn]] void Usage(const char* message)
{
    std::cerr << message << "\nusage: download_bench [--files N] [--size-mib S[,S...]] [--rounds R] [--dir PATH] "
                            "[--curl PROGRAM]\n";
    std::exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            Usage(("missing value for " + name).c_str());
        }
        const std::string value = argv[++i];
        if (name == "--files") {
            options.files = std::stoi(value);
        } else if (name == "--size-mib") {
            options.sizesMiB.clear();
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                options.sizesMiB.push_back(std::stoull(item));
            }
        } else if (name == "--rounds") {
            options.rounds = std::stoi(value);
        } else if (name == "--dir") {
            options.dir = value;
        } else if (name == "--curl") {
            options.curl = value;
        } else {
            Usage(("unknown option " + name).c_str());
        }
    }
    if (options.files < 1 || options.rounds < 1 || options.sizesMiB.empty()) {
        Usage("files, rounds and sizes must be positive");
    }
    return options;
}

// Writes a file of the given size piece by piece, never holding it whole.
void MakeFile(const fs::path& path, std::uint64_t size)
{
    const std::string piece = Korvel::Test::PatternBody(kMiB);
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
        if (left.gcount() != right.gcount() || std::memcmp(x.data(), y.data(), static_cast<size_t>(left.gcount())) != 0) {
            return false;
        }
    }
    return true;
}

// Runs a child to its end; its wall time and its own peak RSS.
Measure Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed");
    }
    return {elapsed.count(), usage.ru_maxrss};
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
    Korvel::Downloader downloader(observer, [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queued = true;
        }
        condition.notify_one();
    });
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

long Max(const std::vector<long>& values)
{
    return *std::max_element(values.begin(), values.end());
}

void RunSize(const Options& options, const fs::path& self, std::uint64_t sizeMiB)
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

    TestServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < options.files; ++i) {
        const std::string name = "file" + std::to_string(i);
        MakeFile(sources / name, sizeMiB * kMiB);
        server.Set("/" + name, Answer::File(sources / name));
        urls.push_back(server.Url("/" + name));
    }

    std::vector<std::string> engine = {self.string(), "--engine", outputs.string()};
    engine.insert(engine.end(), urls.begin(), urls.end());
    std::vector<std::string> curl = {options.curl, "--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel",
                                     "--parallel-max", std::to_string(options.files)};
    for (std::size_t i = 0; i < urls.size(); ++i) {
        curl.insert(curl.end(), {"--output", (outputs / ("file" + std::to_string(i))).string(), urls[i]});
    }

    std::vector<double> engineSeconds;
    std::vector<double> curlSeconds;
    std::vector<long> engineRss;
    std::vector<long> curlRss;
    for (int round = 0; round < options.rounds; ++round) {
        // Alternating the order keeps warm caches from favouring one side.
        for (int turn = 0; turn < 2; ++turn) {
            const bool engineTurn = (round + turn) % 2 == 0;
            fs::remove_all(outputs);
            fs::create_directories(outputs);
            const Measure measure = Spawn(engineTurn ? engine : curl);
            for (int i = 0; i < options.files; ++i) {
                const std::string name = "file" + std::to_string(i);
                const bool complete = round == 0 ? SameContent(sources / name, outputs / name)
                                                 : fs::file_size(outputs / name) == sizeMiB * kMiB;
                if (!complete) {
                    throw std::runtime_error(std::string(engineTurn ? "engine" : "curl") + " output " + name
                                             + " differs from its source");
                }
            }
            (engineTurn ? engineSeconds : curlSeconds).push_back(measure.seconds);
            (engineTurn ? engineRss : curlRss).push_back(measure.peakRssKiB);
        }
    }

    const double payloadMiB = static_cast<double>(options.files * sizeMiB);
    const double engineTime = Median(engineSeconds);
    const double curlTime = Median(curlSeconds);
    std::printf("\n%d x %llu MiB from %s, %d rounds (median time, highest peak RSS)\n", options.files,
                static_cast<unsigned long long>(sizeMiB), server.Origin().c_str(), options.rounds);
    std::printf("          wall s     MiB/s   peak RSS MiB\n");
    std::printf("engine  %8.3f  %8.1f  %12.1f\n", engineTime, payloadMiB / engineTime, Max(engineRss) / 1024.0);
    std::printf("curl    %8.3f  %8.1f  %12.1f\n", curlTime, payloadMiB / curlTime, Max(curlRss) / 1024.0);
    std::printf("ratio engine/curl (wall time): %.3f (target <= 1.05)\n", engineTime / curlTime);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--engine") {
        return RunEngine(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    const Options options = ParseOptions(argc, argv);
    // Both clients go straight to the loopback server.
    const Korvel::Test::NoProxyEnvironment direct;
    try {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        for (const std::uint64_t size : options.sizesMiB) {
            RunSize(options, self, size);
        }
    } catch (const std::exception& e) {
        std::cerr << "download_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
