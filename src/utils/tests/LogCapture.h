/*
 * Gives tests a sink that registers itself with glog for its lifetime and keeps the message texts
 * in memory. Logging threads may call send while a test reads, so a mutex guards the vector and
 * Lines returns a copy.
 */
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace Korvel {
namespace Test {

// Collects the text of every glog line written while it exists.
class LogCapture : public google::LogSink {
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The text is bounded by its length, not by a terminating null.
        m_lines.emplace_back(message, length);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace Test
} // namespace Korvel
