#include "Vek/OS/PlistDictionary.h"

#include "Vek/OS/PlistFileDictionary.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Korvel {
namespace Util {

namespace {

// HOME first, as every program of the user sees it; the password database
// only when HOME is unset.
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

} // namespace

boost::filesystem::path GetPlistDirectory()
{
    return boost::filesystem::path(HomeDirectory()) / "Library/Preferences";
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
