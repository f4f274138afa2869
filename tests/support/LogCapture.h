#pragma once

// The glog lines written while the object exists:
//
//   Korvel::Test::LogCapture log;
//   CodeThatLogs();
//   EXPECT_THAT(log.Lines(), Contains("the line"));

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace Korvel {
namespace Test {

// Collects the text of every glog line written while it exists.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    using google::LogSink::send;
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override;

    std::vector<std::string> Lines() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace Test
} // namespace Korvel
