#pragma once

#include "Vek/OS/PlistDictionary.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Util {

// The maker's plist of that name: <plist folder>/com.korvel.<name>.plist
// (UserFile::KorvelPlist). Without a plist folder it reads as empty and every
// write throws std::runtime_error.
std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name);
std::unique_ptr<IPlistDictionary> CreateKorvelPlistDictionary(const std::string& name);
// Makes it hold exactly these strings, in one write (see WritePlistDictionary).
void WriteKorvelPlist(const std::string& name, const std::vector<std::pair<std::string, std::string>>& strings);

} // namespace Util
} // namespace Korvel
