#pragma once

#include "Vek/OS/UniqueFd.h"

#include <string>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// Opens the folder `name` in the open folder `parent`, making it (0700) when
// missing, never through a symbolic link; invalid (errno set) when that fails
// or the folder is not this user's own.
UniqueFd OpenOwnFolder(int parent, const std::string& name);
// True when the open file is of that type (S_IFDIR, S_IFREG, ...) and owned by this user.
bool OwnedBySelf(int fd, mode_t type);

} // namespace Util
} // namespace Korvel
