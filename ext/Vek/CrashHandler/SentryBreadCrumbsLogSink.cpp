#include "Vek/CrashHandler/CrashHandler.h"

#include "Vek/CrashHandler/CrashReporter.h"

#include <glog/logging.h>

namespace Korvel {
namespace CrashHandler {

// glog calls send() with its own locks held, so it must neither log nor call
// anything that might (such as the client-information callback): it only
// copies the formatted line into the reporter's ring.
class SentryBreadCrumbsLogSink::Impl : public google::LogSink {
public:
    explicit Impl(const std::unordered_set<int>& severities) : m_severities(severities) {}

    void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t messageLength) override
    {
        if (m_severities.count(severity) == 0) {
            return;
        }
        try {
            CrashReporter::Instance().AddBreadcrumb(
                ToString(severity, baseFilename, line, time, message, messageLength));
        } catch (...) {
            // A lost breadcrumb must not disturb the caller's log line.
        }
    }

private:
    const std::unordered_set<int> m_severities;
};

SentryBreadCrumbsLogSink::SentryBreadCrumbsLogSink(const std::unordered_set<int>& severities)
    : m_impl(std::make_unique<Impl>(severities))
{
    google::AddLogSink(m_impl.get());
}

SentryBreadCrumbsLogSink::~SentryBreadCrumbsLogSink()
{
    // glog waits for sends in progress before this returns.
    google::RemoveLogSink(m_impl.get());
}

} // namespace CrashHandler
} // namespace Korvel
