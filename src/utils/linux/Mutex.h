#pragma once

#include "Vek/OS/UniqueFd.h"
#include "utils/ILockableSync.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// A named lock shared by every process of the machine's user: an flock on a
// lock file in each of the user's lock folders (UserFile::InstanceLock,
// UserFile::RuntimeInstanceLock). Runs of one user differ in what their
// session gives them (a desktop launch has a runtime folder, su, sudo or ssh
// may not), so a run takes every usable file and counts as a second one when
// another process holds any of them: two runs that share a usable file never
// both hold the lock. The kernel drops the lock when its holder ends, however
// it ends.
// A folder or file that cannot be used (missing and not to be made, another
// user's, a link, a FIFO, a folder others may write to that is not the
// installer's own) is skipped with a warning, so no other account can hold,
// plant or redirect the lock. Without any usable file the lock keeps no other
// process out: taking it always succeeds.
class Mutex final : public ILockableSync {
public:
    // What kind of folder holds a lock file.
    enum class Folder {
        // The installer's own folder (<state folder>/korvel): made and kept
        // the user's alone (Vek/OS/OwnFolder.h).
        Own,
        // A folder the session gives (the runtime folder): used only as it
        // is, a folder of this user's that no one else may write to.
        Session,
    };
    struct LockFile {
        boost::filesystem::path path;
        Folder folder;
    };

    explicit Mutex(std::vector<LockFile> files);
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
    // One usable lock file, open.
    struct OpenFile {
        boost::filesystem::path path;
        UniqueFd fd;
        dev_t device;
        ino_t inode;
    };
    enum class Attempt {
        Taken,
        Held
    };

    void OpenLockFiles();
    Attempt TryLockAll();
    bool WithoutLockFile() const;

    std::vector<LockFile> m_files;
    bool m_opened = false;
    // In the order of (device, inode), the same in every process, and each
    // file once: runs that block in Lock never wait for each other in a circle.
    std::vector<OpenFile> m_open;
};

} // namespace Util
} // namespace Korvel
