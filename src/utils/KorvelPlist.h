#pragma once

#include "Vek/OS/PlistDictionary.h"

#include <memory>
#include <string>

namespace Korvel {
namespace Util {

// The maker's plist of that name: <plist folder>/com.korvel.<name>.plist
std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name);
std::unique_ptr<IPlistDictionary> CreateKorvelPlistDictionary(const std::string& name);

} // namespace Util
} // namespace Korvel
