/*
 * Builds the paths of the user's plists and opens or creates the dictionaries behind them as
 * PlistFileDictionary objects. Without a home folder the path functions hand on an empty path.
 */
#include "Vek/OS/PlistDictionary.h"

#include "Vek/OS/PlistFileDictionary.h"
#include "Vek/OS/UserFolders.h"

namespace Korvel {
namespace Util {

boost::filesystem::path GetPlistDirectory()
{
    const boost::filesystem::path home = GetUserHomeFolder();
    return home.empty() ? home : home / "Library/Preferences";
}

const std::string& GetKorvelPlistPrefix()
{
    static const std::string prefix = "com.korvel.";
    return prefix;
}

const char* GetPlistExtension()
{
    return ".plist";
}

boost::filesystem::path GetKorvelPlistPath(const std::string& name)
{
    // Appending to an empty folder would give a relative name in the current directory. With home
    // "/h", the name "app" gives "/h/Library/Preferences/com.korvel.app.plist".
    const boost::filesystem::path folder = GetPlistDirectory();
    return folder.empty() ? folder : folder / (GetKorvelPlistPrefix() + name + GetPlistExtension());
}

std::unique_ptr<IPlistDictionary> OpenPlistDictionary(const boost::filesystem::path& path)
{
    return std::make_unique<PlistFileDictionary>(path, PlistFileDictionary::Mode::Open);
}

std::unique_ptr<IPlistDictionary> CreatePlistDictionary(const boost::filesystem::path& path)
{
    return std::make_unique<PlistFileDictionary>(path, PlistFileDictionary::Mode::Create);
}

} // namespace Util
} // namespace Korvel
