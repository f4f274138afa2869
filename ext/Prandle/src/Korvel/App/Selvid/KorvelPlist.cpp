#include "Korvel/App/Selvid/KorvelPlist.h"

namespace Korvel {
namespace Util {

std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name)
{
    // Without a plist folder the path is empty and names no file.
    return OpenPlistDictionary(GetKorvelPlistPath(name));
}

} // namespace Util
} // namespace Korvel
