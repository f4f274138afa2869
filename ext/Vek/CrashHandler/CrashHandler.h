#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace Korvel {

namespace CrashHandler {

// The client's identity as the crash reporter records it.
struct ClientInfo {
    explicit ClientInfo(std::string id = {}) : id(std::move(id)) {}
    std::string id;
};

// A glog sink that keeps recent log lines as breadcrumbs for crash reports.
// Construction attaches it to glog; destruction detaches it.
class SentryBreadCrumbsLogSink {
public:
    explicit SentryBreadCrumbsLogSink(const std::unordered_set<int>& severities);
    ~SentryBreadCrumbsLogSink();
    SentryBreadCrumbsLogSink(const SentryBreadCrumbsLogSink&) = delete;
    SentryBreadCrumbsLogSink& operator=(const SentryBreadCrumbsLogSink&) = delete;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace CrashHandler

namespace Core {

// Installs fatal-signal handlers that write a crash report. The callback may be
// called on any thread and must not fail. With the flag set, reports are also
// written to standard error.
void SetupCommonCrashHandler(std::function<CrashHandler::ClientInfo()> clientInfo, bool echoReportsToStderr);

void RemoveCommonCrashHandler();

// Records a caught, non-fatal failure. Safe from any thread, never throws,
// returns promptly.
void TrackException(const std::string& type, const std::string& message);

// The name reports and logs give a caught exception's type: its run-time type
// demangled, as in "std::runtime_error", so that one failure reads the same
// wherever it is caught.
std::string ExceptionTypeName(const std::exception& error);

// Records a caught exception under ExceptionTypeName with its what() text.
// Never throws.
void TrackException(const std::exception& error);

} // namespace Core
} // namespace Korvel
