#include "utils/linux/Mutex.h"

#include "Vek/OS/OwnFolder.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <tuple>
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

// The lock file, open, when it and its folder can be used; a warning says why not.
UniqueFd OpenLockFile(const Mutex::LockFile& file)
{
    const fs::path folderPath = file.path.parent_path();
    const UniqueFd folder = file.folder == Mutex::Folder::Own
                                ? OpenOwnFolder(folderPath.parent_path(), folderPath.filename())
                                : OpenPrivateFolder(folderPath);
    if (!folder) {
        const int error = errno;
        if (error == EPERM || error == ELOOP) {
            LOG(WARNING) << "Lock folder " << folderPath << " is not a folder of this user's alone; not used";
        } else {
            LOG(WARNING) << "Unable to use lock folder " << folderPath << ": " << std::strerror(error) << "; not used";
        }
        return UniqueFd();
    }
    // flock needs no write access.
    UniqueFd fd = OpenOwnFile(folder.get(), file.path.filename().string(), O_RDONLY);
    if (!fd) {
        const int error = errno;
        if (error == EPERM) {
            LOG(WARNING) << "Lock file " << file.path << " is not a file of this user; not used";
        } else {
            LOG(WARNING) << "Unable to open lock file " << file.path << ": " << std::strerror(error);
        }
    }
    return fd;
}

} // namespace

Mutex::Mutex(std::vector<LockFile> files) : m_files(std::move(files)) {}

// Closing the files releases the lock.
Mutex::~Mutex() = default;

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

void Mutex::OpenLockFiles()
{
    if (m_opened) {
        return;
    }
    m_opened = true;
    for (const LockFile& file : m_files) {
        UniqueFd fd = OpenLockFile(file);
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0) {
            continue;
        }
        // Two names of one file (a runtime folder inside the state folder)
        // count once: a second flock of it would refuse this very process.
        const bool known = std::any_of(m_open.begin(), m_open.end(), [&](const OpenFile& open) {
            return open.device == info.st_dev && open.inode == info.st_ino;
        });
        if (!known) {
            m_open.push_back({file.path, std::move(fd), info.st_dev, info.st_ino});
        }
    }
    std::sort(m_open.begin(), m_open.end(), [](const OpenFile& a, const OpenFile& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    });
}

Mutex::Attempt Mutex::TryLockAll()
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (FlockRetryingInterrupts(it->fd.get(), LOCK_EX | LOCK_NB)) {
            ++it;
            continue;
        }
        if (errno == EWOULDBLOCK) {
            // Another process holds this one: none is kept.
            for (auto taken = m_open.begin(); taken != it; ++taken) {
                FlockRetryingInterrupts(taken->fd.get(), LOCK_UN);
            }
            return Attempt::Held;
        }
        LOG(WARNING) << "Unable to lock " << it->path << ": " << std::strerror(errno);
        it = m_open.erase(it);
    }
    return Attempt::Taken;
}

bool Mutex::WithoutLockFile() const
{
    LOG(WARNING) << "No folder for the lock (XDG_RUNTIME_DIR, XDG_STATE_HOME and HOME unset or not usable): "
                 << "another installer of this user is not kept out";
    return true;
}

bool Mutex::Lock()
{
    OpenLockFiles();
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (FlockRetryingInterrupts(it->fd.get(), LOCK_EX)) {
            ++it;
        } else {
            LOG(WARNING) << "Unable to lock " << it->path << ": " << std::strerror(errno);
            it = m_open.erase(it);
        }
    }
    return m_open.empty() ? WithoutLockFile() : true;
}

bool Mutex::TryLock(unsigned int timeout)
{
    OpenLockFiles();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        if (m_open.empty()) {
            return WithoutLockFile();
        }
        if (TryLockAll() == Attempt::Taken) {
            return !m_open.empty() || WithoutLockFile();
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
    for (const OpenFile& file : m_open) {
        FlockRetryingInterrupts(file.fd.get(), LOCK_UN);
    }
}

} // namespace Util
} // namespace Korvel
