#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Util {

// The `defaults` tool of the bundle, beside the program in Contents/MacOS;
// empty when it is not there. It is never looked for through PATH.
boost::filesystem::path BundledDefaultsTool();

// Util::SetLocale with the given `defaults` tool (tests give their own).
bool SetLocaleWith(const boost::filesystem::path& defaultsTool, const std::string& locale, const std::string& bundleId);

} // namespace Util
} // namespace Korvel
