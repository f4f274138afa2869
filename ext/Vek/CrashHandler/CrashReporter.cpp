#include "Vek/CrashHandler/CrashReporter.h"

#include "Vek/OS/OwnFolder.h"
#include "Vek/OS/UserFolders.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// reports stay, and a long exceptions log makes way for a fresh one. Works
// through the open folder and never follows a link in it.
void PruneOldFiles(int directoryFd)
{
    struct stat info {};
    if (::fstatat(directoryFd, kExceptionsLogName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uintmax_t>(info.st_size) > CrashReporter::kMaxExceptionsLogBytes) {
        ::renameat(directoryFd, kExceptionsLogName, directoryFd, (std::string(kExceptionsLogName) + ".1").c_str());
    }

    // The listing reads through its own descriptor, so the folder's stays unmoved.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::dup(directoryFd)), &::closedir);
    if (!listing) {
        return;
    }
    std::vector<std::pair<std::time_t, std::string>> reports;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        const std::string suffix = ".txt";
        if (name.rfind("crash-", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            ::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            reports.emplace_back(info.st_mtime, name);
        }
    }
    if (reports.size() <= CrashReporter::kKeptReports) {
        return;
    }
    std::sort(reports.begin(), reports.end());
    for (size_t i = 0; i + CrashReporter::kKeptReports < reports.size(); ++i) {
        ::unlinkat(directoryFd, reports[i].second.c_str(), 0);
    }
}

// Where the reports go: a folder the user set up (or KORVEL_CRASH_REPORTS_DIR's
// parent), and below it the folders of the installer's own. Empty without either.
struct ReportsLocation {
    boost::filesystem::path userFolder;
    boost::filesystem::path ownFolders;

    std::string Path() const { return ownFolders.empty() ? std::string() : (userFolder / ownFolders).string(); }
};

ReportsLocation ReportsFolder()
{
    if (const char* explicitDir = std::getenv("KORVEL_CRASH_REPORTS_DIR"); explicitDir && *explicitDir) {
        std::string folder = explicitDir;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const boost::filesystem::path path(folder);
        return {path.parent_path(), path.filename()};
    }
    const boost::filesystem::path state = Util::GetUserStateFolder();
    if (state.empty()) {
        return {};
    }
    return {state, "korvel/crash-reports"};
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
    return ReportsFolder().Path();
}

bool CrashReporter::Prepare(const std::string& clientId, bool echoToStderr)
{
    Release();
    const ReportsLocation location = ReportsFolder();
    const std::string directory = location.Path();
    std::lock_guard<std::mutex> lock(m_mutex);
    CopyTruncated(clientId, m_clientId.data(), m_clientId.size());
    CopyTruncated(directory, m_directory.data(), m_directory.size());
    m_echoToStderr.store(echoToStderr, std::memory_order_release);
    if (directory.empty() || directory.size() >= m_directory.size()) {
        return false;
    }

    // Reports carry the client's id: the folder and the log are the user's
    // alone, and a link planted there is never written through.
    Util::UniqueFd folder = Util::OpenOwnFolder(location.userFolder, location.ownFolders);
    if (!folder) {
        return false;
    }
    PruneOldFiles(folder.get());
    m_exceptionsLogFd = Util::OpenOwnFile(folder.get(), kExceptionsLogName, O_WRONLY | O_APPEND).release();
    m_directoryFd.store(folder.release(), std::memory_order_release);
    return true;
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
    return ::openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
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
