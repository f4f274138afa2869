/*
 * Makes or opens a folder relative to an open parent, then checks type and owner on the descriptor
 * itself, so a later rename cannot change what was checked.
 */
#include "utils/linux/OwnFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace Util {

UniqueFd OpenOwnFolder(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return UniqueFd(-1);
    }
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder && !OwnedBySelf(folder.get(), S_IFDIR)) {
        // A successful fstat leaves errno alone, so the refusal sets its own.
        errno = EPERM;
        return UniqueFd(-1);
    }
    return folder;
}

bool OwnedBySelf(int fd, mode_t type)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

} // namespace Util
} // namespace Korvel
