#pragma once

// A statistics tracker for tests: keeps every event with its parameters, in
// tracking order, and what Initialize was given. Safe from any thread.
//
//   auto tracker = std::make_shared<Korvel::Test::RecordingTracker>();
//   ...
//   EXPECT_EQ(tracker->Names(), (std::vector<std::string>{"CONFIG_DOWNLOAD_STARTED"}));
//   EXPECT_EQ(tracker->Events()[0].Param("CURL_ERROR"), "");

#include "logic/tracker/IStatisticsTracker.h"

#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Test {

struct TrackedEvent {
    std::string name;
    IStatisticsTracker::Parameters parameters;

    // The value of the first parameter of that name, "" when absent.
    std::string Param(const std::string& parameter) const;
    bool operator==(const TrackedEvent& other) const;
};

// Readable failure messages: NAME{KEY=value, ...}
void PrintTo(const TrackedEvent& event, std::ostream* out);

class RecordingTracker : public IStatisticsTracker {
public:
    using IStatisticsTracker::TrackEvent;

    void Initialize(const std::string& url, const std::string& id) override;
    void TrackEvent(std::string name, const Parameters& parameters) override;

    std::vector<TrackedEvent> Events() const;
    std::vector<std::string> Names() const;
    // Every Initialize call as (url, id), in order.
    std::vector<std::pair<std::string, std::string>> Initializations() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TrackedEvent> m_events;
    std::vector<std::pair<std::string, std::string>> m_initializations;
};

} // namespace Test
} // namespace Korvel
