#include "Korvel/App/Selvid/KorvelPlist.h"

namespace Korvel {
namespace Util {

std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name)
{
    return OpenPlistDictionary(GetPlistDirectory() / (GetKorvelPlistPrefix() + name + GetPlistExtension()));
}

} // namespace Util
} // namespace Korvel
