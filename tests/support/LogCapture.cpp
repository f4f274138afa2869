/*
 * Registers the object with glog for its own lifetime and copies each message under a mutex, so
 * lines may arrive while a test reads them.
 */
#include "support/LogCapture.h"

namespace Korvel {
namespace Test {

LogCapture::LogCapture()
{
    google::AddLogSink(this);
}

LogCapture::~LogCapture()
{
    google::RemoveLogSink(this);
}

void LogCapture::send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
                      const char* message, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text is taken by its length, not up to a terminating null.
    m_lines.emplace_back(message, length);
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

} // namespace Test
} // namespace Korvel
