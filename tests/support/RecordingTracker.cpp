/*
 * Stores what the tracker is told and hands out copies, both under one mutex, so a result a test
 * holds does not change when more events arrive. Events and Initialize calls go to separate lists,
 * so their order relative to each other is not kept.
 */
#include "support/RecordingTracker.h"

#include <ostream>

namespace Korvel {
namespace Test {

std::string TrackedEvent::Param(const std::string& parameter) const
{
    for (const auto& entry : parameters) {
        if (entry.first == parameter) {
            return entry.second;
        }
    }
    // A parameter with an empty value gives the same result; only the parameters themselves tell
    // the two apart.
    return std::string();
}

bool TrackedEvent::operator==(const TrackedEvent& other) const
{
    return name == other.name && parameters == other.parameters;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrackedEvent.
void PrintTo(const TrackedEvent& event, std::ostream* out)
{
    *out << event.name << '{';
    // Empty before the first entry only: two parameters print as NAME{A=1, B=2}, none as NAME{}.
    const char* separator = "";
    for (const auto& entry : event.parameters) {
        *out << separator << entry.first << '=' << entry.second;
        separator = ", ";
    }
    *out << '}';
}

void RecordingTracker::Initialize(const std::string& url, const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initializations.emplace_back(url, id);
}

void RecordingTracker::TrackEvent(std::string name, const Parameters& parameters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(TrackedEvent{std::move(name), parameters});
}

std::vector<TrackedEvent> RecordingTracker::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingTracker::Names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    names.reserve(m_events.size());
    for (const TrackedEvent& event : m_events) {
        names.push_back(event.name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> RecordingTracker::Initializations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initializations;
}

} // namespace Test
} // namespace Korvel
