/*
 * Guards a per-run temporary folder with an flock on a marker file inside it. The open descriptor
 * in m_fd stands for the lock: it is kept while the object holds the folder, and closing it gives
 * the lock up but leaves the marker in place. A new run uses CreateAndLock, which has to make the
 * marker itself; a cleanup uses TryLock, which also takes an existing marker and does not wait.
 * Both drop an earlier lock first, and device and inode numbers tell whether the marker's name
 * still leads to the locked file.
 */
#include "utils/TempFolderMarker.h"

#include "Vek/OS/UniqueFd.h"

#include <boost/filesystem/exception.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace Util {

namespace {

const char kMarkerName[] = ".korvel-run.lock";

[[noreturn]] void Throw(const char* what, const boost::filesystem::path& path, int error)
{
    throw boost::filesystem::filesystem_error(what, path,
                                              boost::system::error_code(error, boost::system::system_category()));
}

int OpenFolder(const boost::filesystem::path& folder)
{
    // No link is followed: a planted symlink must not lead the marker elsewhere.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int LockInterruptible(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TempFolderMarker::~TempFolderMarker()
{
    Release();
}

const char* TempFolderMarker::FileName()
{
    return kMarkerName;
}

bool TempFolderMarker::CreateAndLock(const boost::filesystem::path& folder)
{
    Release();
    UniqueFd dir(OpenFolder(folder));
    if (dir.get() < 0) {
        // Copied at once, since later library calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return false;
        }
        Throw("Cannot open the temporary folder", folder, error);
    }
    // O_EXCL: a cleanup that made the marker first owns the folder now.
    UniqueFd marker(::openat(dir.get(), kMarkerName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (marker.get() < 0) {
        const int error = errno;
        if (error == EEXIST || error == ENOENT) {
            return false;
        }
        Throw("Cannot create the temporary folder's lock file", folder / kMarkerName, error);
    }
    // Waits only while another run's cleanup holds it, which then removes the folder.
    if (LockInterruptible(marker.get(), LOCK_EX) != 0) {
        const int error = errno;
        Throw("Cannot lock the temporary folder's lock file", folder / kMarkerName, error);
    }
    // A cleanup that got the lock before us has unlinked the marker by now.
    struct stat held {};
    struct stat named {};
    // flock holds the inode, not the name: after an unlink fstat still succeeds, but the name is
    // gone or leads to another inode, and the lock just taken guards nothing.
    if (::fstat(marker.get(), &held) != 0 || ::fstatat(dir.get(), kMarkerName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(held, named)) {
        return false;
    }
    m_fd = marker.release();
    return true;
}

TempFolderMarker::Probe TempFolderMarker::TryLock(const boost::filesystem::path& folder)
{
    Release();
    const UniqueFd dir(OpenFolder(folder));
    return dir ? TryLock(dir.get()) : Probe::Unusable;
}

// Without O_EXCL an existing marker is opened and a missing one made. LOCK_NB makes a lock held
// elsewhere fail with EWOULDBLOCK, which is reported as HeldByOther.
TempFolderMarker::Probe TempFolderMarker::TryLock(int folderFd)
{
    Release();
    UniqueFd marker(::openat(folderFd, kMarkerName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker) {
        return Probe::Unusable;
    }
    if (LockInterruptible(marker.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Probe::HeldByOther : Probe::Unusable;
    }
    m_fd = marker.release();
    return Probe::Locked;
}

bool TempFolderMarker::Owns(const boost::filesystem::path& folder) const
{
    const UniqueFd dir(OpenFolder(folder));
    return dir && Owns(dir.get());
}

// Turns false once the marker is unlinked or replaced, even though m_fd still holds its lock.
bool TempFolderMarker::Owns(int folderFd) const
{
    if (m_fd < 0) {
        return false;
    }
    struct stat held {};
    struct stat named {};
    return ::fstat(m_fd, &held) == 0 && ::fstatat(folderFd, kMarkerName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

void TempFolderMarker::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace Util
} // namespace Korvel
