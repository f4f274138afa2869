#pragma once

#include "logic/tracker/IStatisticsTracker.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Korvel {

// Builds each event's XML text at once and queues it; one sender thread posts
// the queue, oldest first, in packages of a bounded size and retries each
// until it has gone. Destruction gives what is left one last try of at most
// two seconds and joins the sender.
class StatisticsTracker : public IStatisticsTracker {
public:
    // Event texts the queue holds (over 10,000 typical events of about 1.3 KB);
    // beyond it the oldest are dropped.
    static constexpr std::size_t kQueueLimitBytes = 16 * 1024 * 1024;
    // Event texts one package carries (about 200 typical events; an event larger than
    // this goes alone), well under the usual 1 MiB limit of web servers.
    static constexpr std::size_t kPackageLimitBytes = 256 * 1024;

    explicit StatisticsTracker(std::shared_ptr<const Curl::CurlShare> share = {});
    ~StatisticsTracker() override;
    StatisticsTracker(const StatisticsTracker&) = delete;
    StatisticsTracker& operator=(const StatisticsTracker&) = delete;

    using IStatisticsTracker::TrackEvent;
    void Initialize(const std::string& url, const std::string& id) override;
    void TrackEvent(std::string name, const Parameters& parameters) override;

private:
    void StatisticsSenderLoop();
    // Moves the oldest queued events into `pending` until it holds a package.
    void TakePackage(std::list<std::string>& pending, std::size_t& pendingBytes);
    bool IsAlive();

    bool m_isAlive = true;
    std::string m_url;
    std::string m_lastEvent;
    std::string m_lastUniqueId;
    std::list<std::string> m_events;
    std::size_t m_queuedBytes = 0;
    // Dropped for room and not yet logged; whether the overflow was reported.
    std::size_t m_droppedEvents = 0;
    bool m_overflowReported = false;
    // Events that will never reach the server: dropped, refused or lost at the end.
    std::size_t m_unsentEvents = 0;
    // Set once: the sender's transfers use it.
    const std::shared_ptr<const Curl::CurlShare> m_share;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_senderThread;
};

} // namespace Korvel
