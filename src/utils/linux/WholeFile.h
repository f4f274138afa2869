#pragma once

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

namespace Korvel {
namespace Util {

// The bytes of a file, read to its end: also the files of /proc and /sys,
// whose size the file system does not know beforehand. Nothing when the file
// cannot be opened or a read fails.
std::optional<std::string> ReadWholeFile(const boost::filesystem::path& path);

} // namespace Util
} // namespace Korvel
