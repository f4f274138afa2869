#include "Korvel/App/Selvid/KorvelPlist.h"

namespace Korvel {
namespace Util {

std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name)
{
    // Without a plist folder the name alone would be a file of the current folder.
    const boost::filesystem::path folder = GetPlistDirectory();
    return OpenPlistDictionary(folder.empty() ? folder
                                              : folder / (GetKorvelPlistPrefix() + name + GetPlistExtension()));
}

} // namespace Util
} // namespace Korvel
