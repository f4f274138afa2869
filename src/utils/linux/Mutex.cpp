#include "utils/linux/Mutex.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

// Keeps the file name well inside NAME_MAX.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::chrono::milliseconds kRetryPause{10};

bool IsSafeFileNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// flock with EINTR retried; true when the lock is held.
bool FlockRetryingInterrupts(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

Mutex::Mutex(const std::string& name, fs::path lockFolder) : m_path(std::move(lockFolder) / LockFileName(name)) {}

Mutex::~Mutex()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
}

fs::path Mutex::DefaultLockFolder()
{
    boost::system::error_code error;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, error)) {
        return runtime;
    }
    const fs::path temporary = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : temporary;
}

std::string Mutex::LockFileName(const std::string& name)
{
    // Every unsafe byte and "%" itself are escaped, so different names give
    // different files and no name reaches outside the lock folder.
    std::string fileName;
    for (const char c : name) {
        if (fileName.size() >= kMaxNameBytes) {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (IsSafeFileNameByte(byte)) {
            fileName.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            fileName += escaped;
        }
    }
    return fileName + ".lock";
}

bool Mutex::OpenLockFile()
{
    if (m_fd >= 0) {
        return true;
    }
    // flock needs no write access, so a file that another user made can still
    // be locked; O_NOFOLLOW keeps a planted link in a shared folder from
    // redirecting the open. The lock must not pass to started programs.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    m_fd = ::open(m_path.c_str(), flags | O_CREAT, 0644);
    if (m_fd < 0 && errno == EACCES) {
        m_fd = ::open(m_path.c_str(), flags); // protected_regular refuses O_CREAT on others' files
    }
    if (m_fd < 0) {
        LOG(WARNING) << "Unable to open lock file " << m_path << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

bool Mutex::Lock()
{
    return OpenLockFile() && FlockRetryingInterrupts(m_fd, LOCK_EX);
}

bool Mutex::TryLock(unsigned int timeout)
{
    if (!OpenLockFile()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        if (FlockRetryingInterrupts(m_fd, LOCK_EX | LOCK_NB)) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            LOG(WARNING) << "Unable to lock " << m_path << ": " << std::strerror(errno);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // flock has no timed wait: try again shortly.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryPause, deadline - now));
    }
}

void Mutex::Unlock()
{
    if (m_fd >= 0) {
        FlockRetryingInterrupts(m_fd, LOCK_UN);
    }
}

} // namespace Util
} // namespace Korvel
