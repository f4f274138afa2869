#pragma once

// How every benchmark prints its figures: a heading per comparison, then one
// row per figure with our value, the peer's, their ratio, the target and
// whether it is met. Benchmarks print; they never fail on a figure.
//
//   PrintHeading("200 x 100 KiB, loopback HTTPS", "engine", "curl --parallel");
//   PrintRatio("wall s", engineWall, curlWall, 1.2);       // ratio = ours / peer, target: ratio <= 1.2
//   PrintLimit("RSS growth MiB", growth, 32);              // a figure on its own, target: value <= 32

#include <chrono>
#include <cstdio>
#include <string>

namespace Korvel {
namespace Bench {

inline double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

inline const char* Verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

inline void PrintHeading(const std::string& title, const std::string& ours, const std::string& peer)
{
    std::printf("\n%s\n  %-30s %12s %16s %8s %10s\n", title.c_str(), "figure", ours.c_str(), peer.c_str(), "ratio",
                "target");
    std::fflush(stdout);
}

// A row without a target, for context (peak RSS and the like).
inline void PrintPair(const std::string& figure, double ours, double peer)
{
    std::printf("  %-30s %12.3f %16.3f %8.2f\n", figure.c_str(), ours, peer, peer > 0 ? ours / peer : 0.0);
    std::fflush(stdout);
}

// Ours against the peer; the target is the highest ratio ours / peer.
inline void PrintRatio(const std::string& figure, double ours, double peer, double target)
{
    const double ratio = peer > 0 ? ours / peer : 0.0;
    std::printf("  %-30s %12.3f %16.3f %8.2f %7s%.2f  %s\n", figure.c_str(), ours, peer, ratio, "<= ", target,
                Verdict(peer > 0 && ratio <= target));
    std::fflush(stdout);
}

// A figure on its own; the target is its highest value.
inline void PrintLimit(const std::string& figure, double value, double limit)
{
    std::printf("  %-30s %12.3f %16s %8s %7s%.2f  %s\n", figure.c_str(), value, "-", "-", "<= ", limit,
                Verdict(value <= limit));
    std::fflush(stdout);
}

} // namespace Bench
} // namespace Korvel
