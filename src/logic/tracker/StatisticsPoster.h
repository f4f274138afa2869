#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Korvel {
namespace Curl {
class CurlShare;
}

// Posts statistics packages, one at a time, over one libcurl handle kept for
// the poster's life, so the connection (and its TLS session) stays open
// between packages. Used by the tracker's sender thread only.
class StatisticsPoster {
public:
    // How long a POST may still take once `stopping` has said true.
    static constexpr std::chrono::seconds kStopLimit{2};
    // A reply body is read and dropped, never printed; a longer one ends the transfer.
    static constexpr std::size_t kReplyLimitBytes = 16 * 1024;

    // `stopping` is asked while a POST runs (from the poster's thread); the
    // share, when given, lends its name lookups and TLS sessions.
    StatisticsPoster(std::function<bool()> stopping, std::shared_ptr<const Curl::CurlShare> share);
    ~StatisticsPoster();
    StatisticsPoster(const StatisticsPoster&) = delete;
    StatisticsPoster& operator=(const StatisticsPoster&) = delete;

    // One POST of the package; true when the whole body went out and the
    // server took it. Raises for a libcurl failure and a status of 400 or
    // above. `limit` bounds the whole POST; without it the POST is bounded by
    // the connect timeout and a stall limit, and by kStopLimit once stopping.
    bool Post(const std::string& url, const std::string& package, std::optional<std::chrono::milliseconds> limit);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvel
