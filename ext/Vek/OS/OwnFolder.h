#pragma once

// The folders and files a program keeps for itself among the user's files
// (the installer's lock, the crash reports, the products' parameters), by one
// rule for every library: such a folder is this user's alone (0700), made so
// whatever the umask, never reached through a symbolic link, and never one of
// another owner; such a file likewise. A folder of the user's own that an
// older run left open to others is closed again, not given up.

#include "Vek/OS/UniqueFd.h"

#include <boost/filesystem/path.hpp>

#include <string>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// Opens the folder `name` in the open folder `parent`: made 0700 when
// missing, never through a link, only when this user owns it, and with the
// group's and others' access taken away. Invalid (errno set) otherwise.
UniqueFd OpenOwnFolder(int parent, const std::string& name);

// Opens <base>/<own>. `base` is a folder as the user set it up: links
// followed, its missing folders made 0700, but never the home folder itself
// (a HOME that names nothing gets nothing made). Each folder of `own` is
// opened by the rule above. Invalid (errno set) when either fails.
UniqueFd OpenOwnFolder(const boost::filesystem::path& base, const boost::filesystem::path& own);

// Opens an existing folder that a session gives (the runtime folder) when it
// is this user's, not a link, and no one else may write to it; it is never
// made nor changed. Invalid (errno set) otherwise.
UniqueFd OpenPrivateFolder(const boost::filesystem::path& folder);

// Opens the file `name` in the open folder, made 0600 when missing, with the
// access of `flags` (O_RDONLY, O_WRONLY | O_APPEND, ...): never through a
// link, never hanging on a FIFO, never becoming the controlling terminal.
// Invalid with errno EPERM when it is not a regular file of this user's;
// invalid (errno set) when it cannot be opened.
UniqueFd OpenOwnFile(int folder, const std::string& name, int flags);

// True when the open file is of that type (S_IFDIR, S_IFREG, ...) and owned by this user.
bool OwnedBySelf(int fd, mode_t type);

} // namespace Util
} // namespace Korvel
