/*
 * Streams a file into a string up to its end, without asking for its size.
 */
#include "utils/linux/WholeFile.h"

#include <boost/filesystem/fstream.hpp>

#include <sstream>

namespace Korvel {
namespace Util {

std::optional<std::string> ReadWholeFile(const boost::filesystem::path& path)
{
    boost::filesystem::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file sets the fail state of text only, so it gives an empty string.
    if (file.bad()) {
        return std::nullopt;
    }
    return text.str();
}

} // namespace Util
} // namespace Korvel
