#include "utils/UserFiles.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "Vek/OS/PlistDictionary.h"
#include "Vek/OS/UserFolders.h"
#include "utils/Utils.h"
#include "utils/linux/Mutex.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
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

// $XDG_RUNTIME_DIR when it is a folder (not a link) of this user's that no one
// else may write to.
fs::path PrivateRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat folder {};
    if (runtime != nullptr && *runtime == '/' && ::lstat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode) &&
        folder.st_uid == ::geteuid() && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return runtime;
    }
    return {};
}

// The home of the product plists: HOME, else USERPROFILE, else HOMEDRIVE
// followed by HOMEPATH (both set). Each counts only as an absolute path: a
// relative one would land wherever the installer happens to run.
fs::path ProductPreferencesHome()
{
    const auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return text != nullptr ? std::string(text) : std::string();
    };
    const bool bothSet = std::getenv("HOMEDRIVE") != nullptr && std::getenv("HOMEPATH") != nullptr;
    const std::string candidates[] = {value("HOME"), value("USERPROFILE"),
                                      bothSet ? value("HOMEDRIVE") + value("HOMEPATH") : std::string()};
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && candidate.front() == '/') {
            return candidate;
        }
    }
    return {};
}

fs::path LockFolder()
{
    const fs::path runtime = PrivateRuntimeFolder();
    if (!runtime.empty()) {
        return runtime;
    }
    return Below(GetUserStateFolder(), kInstallerFolder);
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
    case UserFile::CrashFolder:
        return CrashHandler::CrashReporter::ReportsDirectory();
    case UserFile::InstanceLock:
        return Below(LockFolder(), Mutex::LockFileName(name, ::geteuid()));
    }
    return {};
}

} // namespace Util
} // namespace Korvel
