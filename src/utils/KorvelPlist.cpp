#include "utils/KorvelPlist.h"

namespace Korvel {
namespace Util {

namespace {

boost::filesystem::path KorvelPlistPath(const std::string& name)
{
    return GetPlistDirectory() / (GetKorvelPlistPrefix() + name + GetPlistExtension());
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
