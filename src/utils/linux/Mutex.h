#pragma once

#include "utils/ILockableSync.h"

#include <boost/filesystem/path.hpp>

#include <string>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// A named lock shared by every process of the machine's user: an flock on the
// file "<name>.<uid>.lock" (unsafe bytes of the name written as %XX) in a lock
// folder. The kernel drops the lock when its holder ends, however it ends.
// The lock folder may be shared with other users: the file is made 0600,
// never through a link, and one that is not this user's own regular file is
// never used, so no other account can hold or redirect the lock.
class Mutex final : public ILockableSync {
public:
    Mutex(const std::string& name, boost::filesystem::path lockFolder);
    ~Mutex() override;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the lock is held.
    bool Lock() override;
    // Tries until the lock is held or timeout milliseconds have passed.
    bool TryLock(unsigned int timeout) override;
    void Unlock() override;

    // $XDG_RUNTIME_DIR when it names a folder of this user that no one else
    // may write to, else the temporary folder.
    static boost::filesystem::path DefaultLockFolder();
    static std::string LockFileName(const std::string& name, uid_t user);

private:
    bool OpenLockFile();

    boost::filesystem::path m_path;
    int m_fd = -1;
};

} // namespace Util
} // namespace Korvel
