#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Util {

// The installer's files of the user. Each is named here once, for every part
// that writes, reads or removes it, so that a file is always removed where it
// was written.
enum class UserFile {
    // <plist folder>/com.korvel.<name>.plist: the maker's plists ("user",
    // "install_env", ...), as libSelvid finds them too.
    KorvelPlist,
    // <home>/Library/Preferences/<name>.plist: the preferences of the
    // product whose bundle id is the name, which the locale writer writes.
    // Its home alone has fallbacks: HOME, else USERPROFILE, else HOMEDRIVE
    // followed by HOMEPATH, each counting only as an absolute path.
    ProductPlist,
    // <configuration folder>/korvel/products/<name>: the parameter files of
    // the product of that id.
    ProductConfigFolder,
    // The single-instance lock of that name (any text; escaped) in the
    // user's state folder: <state folder>/korvel/<escaped name>.<uid>.lock.
    // Every run of the user has it, whatever its session gives.
    InstanceLock,
    // The same lock in the session's runtime folder:
    // $XDG_RUNTIME_DIR/<escaped name>.<uid>.lock. The lock uses it only when
    // that is a folder of this user's that no one else may write to (Mutex).
    RuntimeInstanceLock,
};

// The path of that file of the user. The folders follow one rule
// (Vek/OS/UserFolders.h): HOME and the XDG folders count only as absolute
// paths, and the account's home of the password database never does (the
// product plists' home adds its fallbacks, as absolute paths too).
//
// Empty when the file has no path: the name cannot name a file (not a plain
// file name, for the plists and the parameter folder), or the user has no
// folder for it (HOME unset or relative, and no XDG folder either). A writer
// then writes nothing and logs why, a remover removes nothing, and a lock
// without a file keeps no other process out (see Mutex). So nothing is ever
// written where it would not be found again.
boost::filesystem::path UserFilePath(UserFile file, const std::string& name = {});

} // namespace Util
} // namespace Korvel
