#include "utils/linux/Mutex.h"

#include "Vek/OS/UniqueFd.h"
#include "utils/linux/OwnFolder.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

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

Mutex::Mutex(fs::path lockFile) : m_path(std::move(lockFile)) {}

Mutex::~Mutex()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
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
    // The folder's parent (the user's state folder, or the runtime folder's
    // parent) is taken as it is, links included; the folder itself must be
    // the user's alone.
    const fs::path folderPath = m_path.parent_path();
    boost::system::error_code ignored;
    fs::create_directories(folderPath.parent_path(), ignored);
    const UniqueFd parent(::open(folderPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folder = parent ? OpenOwnFolder(parent.get(), folderPath.filename().string()) : UniqueFd();
    struct stat folderInfo {};
    if (!folder || ::fstat(folder.get(), &folderInfo) != 0 || (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        LOG(WARNING) << "Lock folder " << folderPath << " is not a folder of this user's alone; not used";
        return false;
    }
    // flock needs no write access. O_NOFOLLOW: a planted link must not
    // redirect the open; O_NONBLOCK: a planted FIFO must not hang it. The lock
    // must not pass to started programs.
    const int fd = ::openat(folder.get(), m_path.filename().c_str(),
                            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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

bool Mutex::WithoutLockFile() const
{
    LOG(WARNING) << "No folder for the lock (XDG_RUNTIME_DIR, XDG_STATE_HOME and HOME unset or not usable): "
                 << "another installer of this user is not kept out";
    return true;
}

bool Mutex::Lock()
{
    if (m_path.empty()) {
        return WithoutLockFile();
    }
    return OpenLockFile() && FlockRetryingInterrupts(m_fd, LOCK_EX);
}

bool Mutex::TryLock(unsigned int timeout)
{
    if (m_path.empty()) {
        return WithoutLockFile();
    }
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
