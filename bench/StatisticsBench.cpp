// Statistics benchmark: the real statistics tracker (IStatisticsTracker::Create)
// posting over HTTPS to a loopback server.
//   1. Memory: 100,000 events tracked while the statistics server is down
//      (nothing listens on its port); the process's RSS growth over the outage.
//   2. Backlog: 5,000 events tracked while the server answers 503, then the
//      server is back behind a 1 MB/s uplink (support/DelayProxy.h); the time
//      until every event has arrived.
//   3. Slow server: every answer comes 2.5 s after the package; how often
//      each event arrives.
//   4. Processor time per POST: the tracker posting one event at a time
//      against curl posting the same package over one kept-alive connection,
//      each in a child process, (CPU of N+1 posts - CPU of 1 post) / N.
// INFO logging is off (warnings still print).
//
//   statistics_bench [--events N] [--outage-seconds S] [--backlog-events N] [--backlog-limit S]
//                    [--posts N] [--rounds R] [--curl PROGRAM]

#include "BenchOptions.h"
#include "BenchReport.h"
#include "ChildRun.h"

#include "StatisticsPackage.h"
#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "support/DelayProxy.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using Korvel::Test::Answer;
using Korvel::Test::Request;
using Korvel::Test::TestServer;

// The events and outage values drive the memory run, the two backlog values the backlog run, and
// posts, rounds and curl the processor time run. The slow server run has its own fixed figures.
struct Options {
    int events = 100000;
    int outageSeconds = 10;
    int backlogEvents = 5000;
    int backlogLimitSeconds = 45;
    int posts = 200;
    int rounds = 3;
    std::string curl = "curl";
};

// Options that are not given keep the defaults of the struct. A new option needs both a branch in
// this chain and a mention in the usage text, since a name without a branch goes to Fail. The curl
// program is taken as text, while the other values pass through Positive.
Options ParseOptions(int argc, char** argv)
{
    const Korvel::Bench::BenchOptions arguments(argc, argv,
                                                "usage: statistics_bench [--events N] [--outage-seconds S] "
                                                "[--backlog-events N] [--backlog-limit S] [--posts N] [--rounds R] "
                                                "[--curl PROGRAM]");
    Options options;
    for (const auto& [name, value] : arguments.Pairs()) {
        if (name == "--curl") {
            options.curl = value;
        } else if (name == "--events") {
            options.events = arguments.Positive(name, value);
        } else if (name == "--outage-seconds") {
            options.outageSeconds = arguments.Positive(name, value);
        } else if (name == "--backlog-events") {
            options.backlogEvents = arguments.Positive(name, value);
        } else if (name == "--backlog-limit") {
            options.backlogLimitSeconds = arguments.Positive(name, value);
        } else if (name == "--posts") {
            options.posts = arguments.Positive(name, value);
        } else if (name == "--rounds") {
            options.rounds = arguments.Positive(name, value);
        } else {
            arguments.Fail("unknown option " + name);
        }
    }
    return options;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the match, so a field name that is only the beginning of a longer
        // one does not match.
        if (line.rfind(field + ":", 0) == 0) {
            // Skips the name and its colon; atol then passes over the blanks and stops at the
            // unit. For "VmRSS:   5120 kB" it starts at offset 6 and gives 5120.
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    // A field that is not found, or a status file that does not open, reads as 0 and not as an
    // error.
    return 0;
}

// An event like the installer's, with a couple of its own parameters.
void TrackOne(Korvel::IStatisticsTracker& tracker, int number)
{
    namespace Param = Korvel::StatisticsParameter;
    // Product names repeat after 20 numbers, so event 25 names bench-product-5 again. The
    // parameters therefore can't tell events apart, and the endpoint has to count by unique id.
    tracker.TrackEvent(
        Korvel::StatisticsEvent::kProductDownloadStarted,
        {{Param::kProductName, "bench-product-" + std::to_string(number % 20)}, {Param::kTotalSize, "1048576"}});
}

// The server's side of the statistics: counts the copies of each event (by
// its UNIQUE_ID) in the packages it accepts; answers 503 while down.
class StatisticsEndpoint {
public:
    // The handler holds a pointer to this object, so the endpoint must stay in place and alive for
    // as long as the server may still call the handler. The default delay is zero, which answers
    // at once.
    StatisticsEndpoint(TestServer& server, const std::string& path, std::chrono::milliseconds answerDelay = {})
    {
        server.SetHandler(path, [this, answerDelay](const Request& request) {
            // A refused package is neither read nor counted, so events tracked during an outage
            // show up in the counts only once a later attempt is accepted.
            if (m_down) {
                return Answer::Status(503);
            }
            // The package is parsed before the lock is taken, so the mutex is held only for the
            // counting and a large package does not hold up a thread that polls Counted.
            const auto events = Korvel::Demo::ReadStatisticsPackage(request.body).events;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const auto& event : events) {
                    // The first sight of an id creates its entry at zero, then raises it to 1. A
                    // package sent again raises the same entries, which is how repeated deliveries
                    // become visible.
                    ++m_copies[event.Param(Korvel::StatisticsParameter::kUniqueId)];
                }
                ++m_packages;
            }
            Answer answer = Answer::Status(200);
            // The events are already counted when the delay begins. An event thus counts as
            // arrived when its package is received, even if the sender gives up before the answer
            // comes.
            answer.delay = answerDelay;
            return answer;
        });
    }

    void SetDown(bool down) { m_down = down; }

    // For three events that arrived 1, 1 and 3 times, distinct is 3, copies is 5 and mostCopies is
    // 3. Packages counts the accepted requests, however many events each one carried.
    struct Count {
        std::size_t distinct = 0;
        std::size_t copies = 0;
        std::size_t mostCopies = 0;
        std::size_t packages = 0;
    };

    // All four figures are taken under one lock, so they describe the same moment even while
    // packages keep arriving. With nothing received they are all zero.
    Count Counted() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Count count;
        count.distinct = m_copies.size();
        count.packages = m_packages;
        for (const auto& [id, copies] : m_copies) {
            count.copies += copies;
            count.mostCopies = std::max(count.mostCopies, copies);
        }
        return count;
    }

    // Waits until `distinct` events have arrived; false at the limit.
    bool WaitForDistinct(std::size_t distinct, Clock::duration limit) const
    {
        const auto end = Clock::now() + limit;
        // The count is checked before the clock, so events that arrive during the last sleep still
        // give true. The 10 ms poll can add about that much to a time measured around this call.
        while (Counted().distinct < distinct) {
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Atomic because the benchmark's thread switches it while the server's handler reads it; the
    // handler checks it before taking the mutex.
    std::atomic<bool> m_down{false};
    mutable std::mutex m_mutex;
    std::map<std::string, std::size_t> m_copies;
    std::size_t m_packages = 0;
};

// A loopback port that nothing listens on: the statistics server is down.
int UnusedPort()
{
    boost::asio::io_context context;
    // Port 0 lets the system pick a free port. The acceptor closes when the function returns,
    // after the number has been read, which leaves that port without a listener.
    boost::asio::ip::tcp::acceptor acceptor(context,
                                            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

void OutageMemory(const Options& options)
{
    const std::string url = "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/statistics";
    // Must be read before the tracker is created, so that the tracker's own memory is part of the
    // growth and what the process already used is not.
    const long baseline = StatusKiB("VmRSS");
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{baseline};
    // Samples from a second thread because the main one is busy tracking and then asleep. It runs
    // until the tracker has been destroyed, so memory used during its shutdown is seen too.
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), StatusKiB("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = Clock::now();
    double trackingSeconds = 0;
    {
        auto tracker = Korvel::IStatisticsTracker::Create();
        tracker->Initialize(url, "bench");
        for (int i = 0; i < options.events; ++i) {
            TrackOne(*tracker, i);
        }
        // Taken before the outage sleep, so it covers creating and initializing the tracker and
        // the TrackEvent calls, but not the waiting.
        trackingSeconds = Korvel::Bench::Seconds(Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::seconds(options.outageSeconds));
        peak = std::max(peak.load(), StatusKiB("VmRSS"));
    }
    sampling = false;
    sampler.join();
    // VmHWM is the kernel's own high-water mark of the resident size and catches a peak that falls
    // between two samples. The values are in KiB: a baseline of 20480 and a peak of 40960 give 20
    // MiB.
    const double growthMiB = static_cast<double>(std::max(peak.load(), StatusKiB("VmHWM")) - baseline) / 1024.0;

    Korvel::Bench::PrintHeading(std::to_string(options.events) + " events during an outage (nothing listens), " +
                                    std::to_string(options.outageSeconds) + " s after the last",
                                "tracker", "");
    Korvel::Bench::PrintLimit("RSS growth MiB", growthMiB, 32);
    std::printf("  (tracking the events took %.2f s)\n", trackingSeconds);
}

void Backlog(const Options& options, const Korvel::Test::TestCa& ca)
{
    TestServer server(ca, Korvel::Test::ServerCapacity::Benchmark());
    StatisticsEndpoint endpoint(server, "/statistics");
    // The 25 ms delay applies to one direction, which makes the 50 ms round trip named in the
    // heading. The second figure is the rate, 1,000,000 bytes per second.
    Korvel::Test::DelayProxy uplink(server.Port(), {std::chrono::milliseconds(25), 1000 * 1000});
    // The endpoint has to be down before the first event is tracked, or part of the backlog would
    // be delivered before the clock starts.
    endpoint.SetDown(true);

    auto tracker = Korvel::IStatisticsTracker::Create();
    tracker->Initialize(uplink.Url("/statistics"), "bench");
    for (int i = 0; i < options.backlogEvents; ++i) {
        TrackOne(*tracker, i);
    }
    // A few attempts fail against the 503s first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    endpoint.SetDown(false);
    const auto back = Clock::now();
    // The wait may run longer than the 30 s target. With the default limit of 45 s, a delivery
    // that takes 38 s is still measured and reported as too slow, not just as missing.
    const bool delivered = endpoint.WaitForDistinct(static_cast<std::size_t>(options.backlogEvents),
                                                    std::chrono::seconds(options.backlogLimitSeconds));
    const double seconds = Korvel::Bench::Seconds(Clock::now() - back);
    // Counted before the tracker is destroyed, so nothing it sends while shutting down enters the
    // figures.
    const auto count = endpoint.Counted();
    tracker.reset();

    Korvel::Bench::PrintHeading(std::to_string(options.backlogEvents) +
                                    "-event backlog after a 503 outage, over a 1 MB/s uplink, 50 ms round trip",
                                "tracker", "");
    if (delivered) {
        Korvel::Bench::PrintLimit("s until every event arrived", seconds, 30);
    } else {
        // There is no measured time to pass to PrintLimit here, so the row is laid out by hand
        // with "> 45" or whatever limit was set, and a failed verdict.
        std::printf("  %-30s %12s %16s %8s %7s%.2f  %s\n", "s until every event arrived",
                    ("> " + std::to_string(options.backlogLimitSeconds)).c_str(), "-", "-", "<= ", 30.0,
                    Korvel::Bench::Verdict(false));
    }
    std::printf("  (%zu of %d events arrived in %zu packages, %zu copies)\n", count.distinct, options.backlogEvents,
                count.packages, count.copies);
}

void SlowServer(const Korvel::Test::TestCa& ca)
{
    constexpr int kEvents = 20;
    TestServer server(ca, Korvel::Test::ServerCapacity::Benchmark());
    StatisticsEndpoint endpoint(server, "/statistics", std::chrono::milliseconds(2500));
    {
        auto tracker = Korvel::IStatisticsTracker::Create();
        tracker->Initialize(server.Url("/statistics"), "bench");
        for (int i = 0; i < kEvents; ++i) {
            // Tracking the 20 events takes about 2 s, less than the 2.5 s an answer needs, so new
            // events keep coming while earlier packages are still unanswered.
            TrackOne(*tracker, i);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The result is not checked, because a shortfall shows in the distinct count printed
        // below.
        endpoint.WaitForDistinct(kEvents, std::chrono::seconds(30));
        // Room for the copies that a retry would send.
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }
    // Counted after the tracker's scope has ended, so copies sent during its shutdown are
    // included.
    const auto count = endpoint.Counted();
    Korvel::Bench::PrintHeading(std::to_string(kEvents) + " events, 100 ms apart, to a server answering after 2.5 s",
                                "tracker", "");
    std::printf("  %-30s %12zu %16s %8s %10s  %s\n", "events arrived (copies)", count.copies, "-", "-",
                ("= " + std::to_string(kEvents)).c_str(), Korvel::Bench::Verdict(count.copies == kEvents));
    std::printf("  (%zu distinct of %d, at most %zu copies of one, %zu packages)\n", count.distinct, kEvents,
                count.mostCopies, count.packages);
}

// The --post-child mode: tracks `count` events one at a time, each after the
// server has taken the one before (a byte on standard input per POST).
int PostChild(const std::string& url, int count)
{
    auto tracker = Korvel::IStatisticsTracker::Create();
    tracker->Initialize(url, "bench");
    for (int i = 0; i < count; ++i) {
        TrackOne(*tracker, i);
        char byte = 0;
        // Blocks until the server's handler has written its byte, which keeps the tracker from
        // gathering several events into one package. End of input or a read error ends the child
        // with status 1.
        if (::read(0, &byte, 1) != 1) {
            return 1;
        }
    }
    return 0;
}

double Median(std::vector<double> values)
{
    // Sorts its own copy. Three values give the middle one; an even number gives the upper of the
    // two middle ones, index 2 of four. The list must not be empty.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void CpuPerPost(const Options& options, const fs::path& self, const Korvel::Test::TestCa& ca)
{
    TestServer server(ca, Korvel::Test::ServerCapacity::Benchmark());
    // The server's handler writes to end 1 in this process, and end 0 goes to the tracker child as
    // its standard input. Both stay open until the last round is over.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::atomic<bool> notify{false};
    std::mutex lastMutex;
    Request last;
    server.SetHandler("/statistics", [&](const Request& request) {
        {
            std::lock_guard<std::mutex> lock(lastMutex);
            last = request;
        }
        if (notify) {
            const char byte = 1;
            if (::write(pipeEnds[1], &byte, 1) != 1) {
                return Answer::Status(500);
            }
        }
        return Answer::Status(200);
    });

    auto tracker = [&](int posts) {
        // Bytes are written only while a tracker child runs. The curl posts reach the same
        // handler, and their bytes would otherwise stay in the pipe and let the next tracker child
        // run ahead of its own posts.
        notify = true;
        const auto figures = Korvel::Bench::RunChild(
            {self.string(), "--post-child", server.Url("/statistics"), std::to_string(posts)}, pipeEnds[0]);
        notify = false;
        return figures.cpu;
    };
    // The same package to the same address, over one connection.
    tracker(1);
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("korvel-statistics-bench-%%%%-%%%%");
    fs::create_directories(folder);
    {
        std::lock_guard<std::mutex> lock(lastMutex);
        // Relies on the single tracker post just made: it left its request in last, and the body
        // and query saved here are what curl repeats. It has to happen before curl posts anything.
        std::ofstream(folder.string() + "/package.xml", std::ios::binary) << last.body;
    }
    const std::string target = server.Url("/statistics") + "?" + last.query;
    auto curl = [&](int posts) {
        const fs::path config = folder / ("posts-" + std::to_string(posts));
        {
            std::ofstream out(config.string());
            for (int i = 0; i < posts; ++i) {
                // Each url needs its own output line, as curl pairs them in order and would print
                // the remaining bodies to standard output.
                out << "url = \"" << target << "\"\noutput = \"/dev/null\"\n";
            }
        }
        // One curl process takes all the urls in turn, which lets it reuse the connection. The
        // --data-binary option sends the file unchanged, where plain --data would strip line
        // breaks, and --fail turns an HTTP error into a failing exit status.
        return Korvel::Bench::RunChild({options.curl, "--silent", "--show-error", "--fail", "--config", config.string(),
                                        "--header", "Content-Type: text/xml;charset=utf-8", "--data-binary",
                                        "@" + (folder / "package.xml").string()})
            .cpu;
    };

    std::vector<double> trackerPerPost;
    std::vector<double> curlPerPost;
    for (int round = 0; round < options.rounds; ++round) {
        // The run with one post cancels the cost of process start, connection setup and the first
        // post. With 200 posts, the children make 201 and 1, and the difference is divided by 200.
        trackerPerPost.push_back((tracker(options.posts + 1) - tracker(1)) / options.posts);
        curlPerPost.push_back((curl(options.posts + 1) - curl(1)) / options.posts);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);

    Korvel::Bench::PrintHeading("processor time per POST of one event (" + std::to_string(options.posts) + " posts, " +
                                    std::to_string(options.rounds) + " rounds, medians)",
                                "tracker", "curl keep-alive");
    Korvel::Bench::PrintRatio("CPU ms per POST", 1000 * Median(trackerPerPost), 1000 * Median(curlPerPost), 2.0);
}

} // namespace

int main(int argc, char** argv)
{
    FLAGS_minloglevel = 1;
    // Checked before the options are parsed, because the child's arguments are not name and value
    // pairs. The child must also return here, before it would start the benchmarks itself.
    if (argc == 4 && std::string(argv[1]) == "--post-child") {
        return PostChild(argv[2], std::atoi(argv[3]));
    }
    const Options options = ParseOptions(argc, argv);
    const Korvel::Test::NoProxyEnvironment direct;
    try {
        // First, while the process is small: its RSS is the figure.
        OutageMemory(options);
        Korvel::Test::TestCa ca;
        const Korvel::Test::ScopedCaBundle trust(ca);
        Backlog(options, ca);
        SlowServer(ca);
        // The link names the running program itself, so the child is the same binary whatever the
        // working directory or the way it was started.
        CpuPerPost(options, fs::read_symlink("/proc/self/exe"), ca);
    } catch (const std::exception& e) {
        std::cerr << "statistics_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
