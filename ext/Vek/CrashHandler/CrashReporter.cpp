#include "Vek/CrashHandler/CrashReporter.h"

#include "Vek/OS/UserFolders.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Korvel {
namespace CrashHandler {

namespace {

constexpr const char* kExceptionsLogName = "exceptions.log";

void CopyTruncated(const std::string& text, char* target, size_t size)
{
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// One log line per exception, whatever the texts hold.
std::string OneLine(const std::string& text, size_t limit)
{
    std::string line = text.substr(0, limit);
    for (char& ch : line) {
        if (static_cast<unsigned char>(ch) < 0x20) {
            ch = ' ';
        }
    }
    return line;
}

std::string UtcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&now, &utc)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

// Keeps the folder from growing without end over many runs: the newest
// reports stay, and a long exceptions log makes way for a fresh one.
void PruneOldFiles(const std::string& directory)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    const fs::path log = fs::path(directory) / kExceptionsLogName;
    const auto logSize = fs::file_size(log, error);
    if (!error && logSize > CrashReporter::kMaxExceptionsLogBytes) {
        fs::rename(log, fs::path(directory) / (std::string(kExceptionsLogName) + ".1"), error);
    }

    std::vector<std::pair<std::time_t, fs::path>> reports;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("crash-", 0) == 0 && it->path().extension() == ".txt") {
            boost::system::error_code timeError;
            reports.emplace_back(fs::last_write_time(it->path(), timeError), it->path());
        }
    }
    if (reports.size() <= CrashReporter::kKeptReports) {
        return;
    }
    std::sort(reports.begin(), reports.end());
    for (size_t i = 0; i + CrashReporter::kKeptReports < reports.size(); ++i) {
        fs::remove(reports[i].second, error);
    }
}

} // namespace

CrashReporter& CrashReporter::Instance()
{
    // Never destroyed on purpose: handlers and other threads may still use it
    // while static objects are torn down at exit.
    static CrashReporter* const instance = new CrashReporter;
    return *instance;
}

std::string CrashReporter::ReportsDirectory()
{
    if (const char* explicitDir = std::getenv("KORVEL_CRASH_REPORTS_DIR"); explicitDir && *explicitDir) {
        return explicitDir;
    }
    const boost::filesystem::path state = Util::GetUserStateFolder();
    return state.empty() ? std::string() : (state / "korvel/crash-reports").string();
}

void CrashReporter::Prepare(const std::string& reportsDirectory, const std::string& clientId, bool echoToStderr)
{
    Release();
    std::lock_guard<std::mutex> lock(m_mutex);
    CopyTruncated(clientId, m_clientId.data(), m_clientId.size());
    CopyTruncated(reportsDirectory, m_directory.data(), m_directory.size());
    m_echoToStderr.store(echoToStderr, std::memory_order_release);
    if (reportsDirectory.empty() || reportsDirectory.size() >= m_directory.size()) {
        return;
    }

    // Reports carry the client's id: a folder made here is the user's alone.
    boost::system::error_code error;
    if (boost::filesystem::create_directories(reportsDirectory, error)) {
        boost::filesystem::permissions(reportsDirectory, boost::filesystem::owner_all, error);
    }
    PruneOldFiles(reportsDirectory);
    const int directoryFd = ::open(reportsDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return;
    }
    m_exceptionsLogFd =
        ::openat(directoryFd, kExceptionsLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    m_directoryFd.store(directoryFd, std::memory_order_release);
}

void CrashReporter::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exceptionsLogFd >= 0) {
        ::close(m_exceptionsLogFd);
    }
    m_exceptionsLogFd = -1;
    const int directoryFd = m_directoryFd.exchange(-1, std::memory_order_acq_rel);
    if (directoryFd >= 0) {
        ::close(directoryFd);
    }
}

void CrashReporter::AddBreadcrumb(std::string_view line)
{
    m_breadcrumbs.Add(line);
}

void CrashReporter::AddException(const std::string& type, const std::string& message) noexcept
{
    try {
        const std::string entry = OneLine(type, kLineBytes) + ": " + OneLine(message, kLogLineBytes);
        m_exceptions.Add(entry);

        const std::string line = UtcTimestamp() + " " + std::to_string(::getpid()) + " " + entry + "\n";
        std::lock_guard<std::mutex> lock(m_mutex);
        // One write with O_APPEND: lines of concurrent callers never mix.
        WriteBytes(m_exceptionsLogFd, line.data(), line.size());
    } catch (...) {
        // Out of memory or a broken lock: the report is lost, the caller goes on.
    }
}

std::vector<std::string> CrashReporter::Breadcrumbs() const
{
    return m_breadcrumbs.Snapshot();
}

std::vector<std::string> CrashReporter::Exceptions() const
{
    return m_exceptions.Snapshot();
}

int CrashReporter::CreateReportFile(char* name, size_t nameSize, uint64_t seconds, int pid) const
{
    const int directoryFd = m_directoryFd.load(std::memory_order_acquire);
    if (directoryFd < 0 || nameSize < 64) {
        return -1;
    }

    // "crash-<seconds>-<pid>.txt", built by hand: no snprintf in a handler.
    size_t length = 0;
    auto append = [&](const char* text) {
        while (*text && length + 1 < nameSize) {
            name[length++] = *text++;
        }
    };
    auto appendNumber = [&](uint64_t value) {
        char digits[21];
        size_t count = 0;
        do {
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (size_t i = sizeof digits - count; i < sizeof digits && length + 1 < nameSize; ++i) {
            name[length++] = digits[i];
        }
    };
    append("crash-");
    appendNumber(seconds);
    append("-");
    appendNumber(static_cast<uint64_t>(pid));
    append(".txt");
    name[length] = '\0';
    return ::openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

void CrashReporter::WriteDetails(int fd) const
{
    WriteText(fd, "client: ");
    WriteText(fd, m_clientId.data());
    WriteText(fd, "\nexceptions:\n");
    m_exceptions.WriteTo(fd, "  ");
    WriteText(fd, "breadcrumbs:\n");
    m_breadcrumbs.WriteTo(fd, "  ");
}

} // namespace CrashHandler
} // namespace Korvel
