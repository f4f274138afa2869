#pragma once

#include "Vek/OS/UniqueFd.h"

#include <string>

namespace Korvel {
namespace Util {

// Opens the folder `name` in the open folder `parent`, making it (0700) when
// missing, never through a symbolic link; invalid (errno set) when that fails
// or the folder is not this user's own.
UniqueFd OpenOwnFolder(int parent, const std::string& name);

} // namespace Util
} // namespace Korvel
