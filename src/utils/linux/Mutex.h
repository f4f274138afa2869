#pragma once

#include "utils/ILockableSync.h"

#include <boost/filesystem/path.hpp>

#include <string>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// A named lock shared by every process of the machine's user: an flock on
// the lock file (UserFile::InstanceLock). The kernel drops the lock when its
// holder ends, however it ends.
// The lock file's folder must be this user's own, a folder nobody else may
// write to: it is made 0700 when missing and never reached through a link,
// and so is the file (0600); a folder or a file of another kind or owner is
// never used, so no other account can hold, plant or redirect the lock.
// Without a lock file (the user has no folder for it) the lock keeps no other
// process out: taking it always succeeds.
class Mutex final : public ILockableSync {
public:
    explicit Mutex(boost::filesystem::path lockFile);
    ~Mutex() override;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the lock is held.
    bool Lock() override;
    // Tries until the lock is held or timeout milliseconds have passed.
    bool TryLock(unsigned int timeout) override;
    void Unlock() override;

    // "<name>.<uid>.lock", unsafe bytes of the name written as %XX.
    static std::string LockFileName(const std::string& name, uid_t user);

private:
    bool OpenLockFile();
    bool WithoutLockFile() const;

    boost::filesystem::path m_path;
    int m_fd = -1;
};

} // namespace Util
} // namespace Korvel
