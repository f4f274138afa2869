#pragma once

#include <string>

// Removal of folder trees that sit in a folder other users may write to (the
// temporary folder). Every step is taken relative to a folder descriptor that
// was opened with O_NOFOLLOW, so a link met at any depth, also one swapped in
// while the walk runs, is removed itself and never followed. The walk never
// names "..", does not descend into another file system (a mount point stays
// with what is inside it) and stops at a fixed depth, so it cannot leave the
// tree it started in. Failures leave what could not be removed in place.
namespace Korvel {
namespace Util {

// Removes the entry `name` of the open folder parentFd (AT_FDCWD for a path
// from the current folder; then only its last part is never followed): a
// folder with everything inside it, anything else by itself. True when the
// entry is gone.
bool RemoveTreeAt(int parentFd, const std::string& name);

// Removes everything inside an open folder. True when it is empty afterwards.
bool RemoveFolderContents(int folderFd);

} // namespace Util
} // namespace Korvel
