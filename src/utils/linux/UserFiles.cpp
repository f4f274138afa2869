#include "utils/UserFiles.h"

#include "Vek/OS/PlistDictionary.h"
#include "Vek/OS/UserFolders.h"
#include "utils/Utils.h"
#include "utils/linux/Mutex.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

const char* const kInstallerFolder = "korvel";
const char* const kProductsFolder = "products";

// <folder>/<relative path>; empty without a folder.
fs::path Below(const fs::path& folder, const fs::path& relative)
{
    return folder.empty() ? folder : folder / relative;
}

// The home of the product plists: HOME, else USERPROFILE, else HOMEDRIVE
// followed by HOMEPATH (both set). Each counts only as an absolute path: a
// relative one would land wherever the installer happens to run.
fs::path ProductPreferencesHome()
{
    const bool bothSet = std::getenv("HOMEDRIVE") != nullptr && std::getenv("HOMEPATH") != nullptr;
    const std::string candidates[] = {EnvironmentValue("HOME"), EnvironmentValue("USERPROFILE"),
                                      bothSet ? EnvironmentValue("HOMEDRIVE") + EnvironmentValue("HOMEPATH")
                                              : std::string()};
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && candidate.front() == '/') {
            return candidate;
        }
    }
    return {};
}

} // namespace

fs::path UserFilePath(UserFile file, const std::string& name)
{
    // The plists and the parameter folder take the name as it is: it must be
    // a plain file name.
    const bool plain = IsSafePathComponent(name);
    switch (file) {
    case UserFile::KorvelPlist:
        return plain ? GetKorvelPlistPath(name) : fs::path();
    case UserFile::ProductPlist:
        return plain ? Below(ProductPreferencesHome(), fs::path("Library/Preferences") / (name + GetPlistExtension()))
                     : fs::path();
    case UserFile::ProductConfigFolder:
        return plain ? Below(GetUserConfigFolder(), fs::path(kInstallerFolder) / kProductsFolder / name) : fs::path();
    case UserFile::InstanceLock:
        return Below(Below(GetUserStateFolder(), kInstallerFolder), Mutex::LockFileName(name, ::geteuid()));
    case UserFile::RuntimeInstanceLock:
        return Below(GetUserRuntimeFolder(), Mutex::LockFileName(name, ::geteuid()));
    }
    return {};
}

} // namespace Util
} // namespace Korvel
