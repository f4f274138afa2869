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
#include <sys/stat.h>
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

Mutex::Mutex(const std::string& name, fs::path lockFolder)
    : m_path(std::move(lockFolder) / LockFileName(name, ::geteuid()))
{}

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
    struct stat folder {};
    if (runtime != nullptr && *runtime == '/' && ::stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode) &&
        folder.st_uid == ::geteuid() && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return runtime;
    }
    const fs::path temporary = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : temporary;
}

std::string Mutex::LockFileName(const std::string& name, uid_t user)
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
    // The user's id keeps each account's file apart in a shared folder.
    return fileName + "." + std::to_string(user) + ".lock";
}

bool Mutex::OpenLockFile()
{
    if (m_fd >= 0) {
        return true;
    }
    // flock needs no write access. O_NOFOLLOW: a planted link must not
    // redirect the open; O_NONBLOCK: a planted FIFO must not hang it. The lock
    // must not pass to started programs.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG(WARNING) << "Unable to open lock file " << m_path << ": " << std::strerror(errno);
        return false;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
        ::close(fd);
        LOG(WARNING) << "Lock file " << m_path << " is not a file of this user; not used";
        return false;
    }
    m_fd = fd;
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
