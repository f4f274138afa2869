#pragma once

// The library's own way to name one of the maker's plists (not exported; the
// installer has its own).

#include "Vek/OS/PlistDictionary.h"

#include <memory>
#include <string>

namespace Korvel {
namespace Util {

// <plist folder>/com.korvel.<name>.plist; reads as empty when the user has
// no plist folder.
std::unique_ptr<IPlistDictionary> OpenKorvelPlistDictionary(const std::string& name);

} // namespace Util
} // namespace Korvel
