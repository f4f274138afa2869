/*
 * Makes a randomly named folder and removes it on destruction; Write and MakeFolder return the
 * full path of what they made.
 */
#include "support/ScratchFolder.h"

#include "support/Files.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Korvel {
namespace Test {

ScratchFolder::ScratchFolder() : m_path(fs::temp_directory_path() / fs::unique_path("korvel-scratch-%%%%-%%%%-%%%%"))
{
    fs::create_directories(m_path);
}

ScratchFolder::~ScratchFolder()
{
    // Taking an error code keeps the destructor from throwing when something cannot be removed.
    boost::system::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path ScratchFolder::Write(const std::string& relativePath, const std::string& content) const
{
    const fs::path path = m_path / relativePath;
    WriteFile(path, content);
    return path;
}

fs::path ScratchFolder::MakeFolder(const std::string& relativePath) const
{
    const fs::path path = m_path / relativePath;
    fs::create_directories(path);
    return path;
}

} // namespace Test
} // namespace Korvel
