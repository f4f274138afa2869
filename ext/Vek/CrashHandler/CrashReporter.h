#pragma once

#include "Vek/CrashHandler/LineRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Korvel {
namespace CrashHandler {

// The process's crash-report material: the recent breadcrumbs and tracked
// exceptions, the client's identity and the reports folder. Everything that
// a crash report needs is prepared here in normal context, so that writing
// the report from a signal handler only reads fixed storage and calls write(2).
class CrashReporter {
public:
    static constexpr size_t kBreadcrumbs = 100;
    static constexpr size_t kExceptions = 20;
    static constexpr size_t kLineBytes = 512;
    // Longest message kept in the exceptions log.
    static constexpr size_t kLogLineBytes = 4096;
    // Housekeeping at Prepare: older reports go, a longer log is set aside.
    static constexpr size_t kKeptReports = 20;
    static constexpr uintmax_t kMaxExceptionsLogBytes = 1024 * 1024;

    // Lives until the process ends: a signal may come during static destruction.
    static CrashReporter& Instance();

    // KORVEL_CRASH_REPORTS_DIR when set, else <state folder>/korvel/crash-reports
    // (Util::GetUserStateFolder); empty when there is no state folder either.
    static std::string ReportsDirectory();

    // Opens the reports folder (ReportsDirectory; made and kept the user's
    // alone, Vek/OS/OwnFolder.h, and tidied) and the exceptions log there, and
    // fixes the client id and whether reports are echoed to standard error.
    // False without a usable folder: reports then go to standard error only.
    bool Prepare(const std::string& clientId, bool echoToStderr);
    // Closes the folder and the log; breadcrumbs and exceptions stay in memory.
    void Release();

    void AddBreadcrumb(std::string_view line);
    // Never throws: the failure being reported must not turn into another one.
    void AddException(const std::string& type, const std::string& message) noexcept;
    std::vector<std::string> Breadcrumbs() const;
    std::vector<std::string> Exceptions() const;

    // Async-signal-safe from here on.
    // Creates a new report file in the reports folder and gives its descriptor
    // (-1 without folder) and its name, NUL-terminated, in the buffer.
    int CreateReportFile(char* name, size_t nameSize, uint64_t seconds, int pid) const;
    const char* Directory() const { return m_directory.data(); }
    bool EchoToStderr() const { return m_echoToStderr.load(std::memory_order_acquire); }
    // The client, the exceptions and the breadcrumbs, as lines of a report.
    void WriteDetails(int fd) const;

private:
    CrashReporter() = default;

    LineRing<kBreadcrumbs, kLineBytes> m_breadcrumbs;
    LineRing<kExceptions, kLineBytes> m_exceptions;

    // Guards the two descriptors against Release while an exception is logged.
    mutable std::mutex m_mutex;
    std::atomic<int> m_directoryFd{-1};
    int m_exceptionsLogFd = -1;
    std::atomic<bool> m_echoToStderr{false};
    std::array<char, 4096> m_directory{};
    std::array<char, 256> m_clientId{};
};

} // namespace CrashHandler
} // namespace Korvel
