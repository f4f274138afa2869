#include "utils/KorvelPlist.h"

#include "utils/UserFiles.h"

namespace Korvel {
namespace Util {

namespace {

// Empty without a plist folder: the plist then reads as empty and is never written.
boost::filesystem::path KorvelPlistPath(const std::string& name)
{
    return UserFilePath(UserFile::KorvelPlist, name);
}

} // namespace

std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name)
{
    return OpenPlistDictionary(KorvelPlistPath(name));
}

std::unique_ptr<IPlistDictionary> CreateKorvelPlistDictionary(const std::string& name)
{
    return CreatePlistDictionary(KorvelPlistPath(name));
}

void WriteKorvelPlist(const std::string& name, const std::vector<std::pair<std::string, std::string>>& strings)
{
    WritePlistDictionary(KorvelPlistPath(name), strings);
}

} // namespace Util
} // namespace Korvel
