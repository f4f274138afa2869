/*
 * Reads and writes whole files in binary mode, so that no line ending is translated on the way.
 */
#include "support/Files.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Korvel {
namespace Test {

std::string ReadFile(const boost::filesystem::path& path)
{
    // A file that cannot be opened reads as "", the same as an empty one; nothing is thrown.
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const boost::filesystem::path& path, const std::string& content)
{
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace Test
} // namespace Korvel
