#pragma once

#include "logic/tracker/IStatisticsTracker.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace Korvel {

// Builds each event's XML text at once and queues it; one sender thread posts
// everything queued as one package and retries until it has gone. Destruction
// makes one last attempt and joins the sender.
class StatisticsTracker : public IStatisticsTracker {
public:
    StatisticsTracker();
    ~StatisticsTracker() override;
    StatisticsTracker(const StatisticsTracker&) = delete;
    StatisticsTracker& operator=(const StatisticsTracker&) = delete;

    using IStatisticsTracker::TrackEvent;
    void Initialize(const std::string& url, const std::string& id) override;
    void TrackEvent(std::string name, const Parameters& parameters) override;

private:
    void StatisticsSenderLoop();

    bool m_isAlive = true;
    std::string m_url;
    std::string m_lastEvent;
    std::string m_lastUniqueId;
    std::list<std::string> m_events;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_senderThread;
};

} // namespace Korvel
