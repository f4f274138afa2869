/*
 * Gives a test its own folder on disk for as long as the object lives. The constructor picks a
 * random name and creates the folder, Write and MakeFolder fill it, and the destructor deletes the
 * tree, so paths handed out must not be used after that.
 */
#pragma once

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Test {

// A fresh folder under the temporary folder, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("korvel-platform-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    // With a copy, two objects would remove the same folder.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }

    // Writes a file below the folder, making its folders first.
    boost::filesystem::path Write(const std::string& relativePath, const std::string& content) const
    {
        const boost::filesystem::path path = m_path / relativePath;
        boost::filesystem::create_directories(path.parent_path());
        // An existing file is replaced, and the stream closes before the caller gets the path.
        boost::filesystem::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
        file << content;
        return path;
    }

    boost::filesystem::path MakeFolder(const std::string& relativePath) const
    {
        const boost::filesystem::path path = m_path / relativePath;
        boost::filesystem::create_directories(path);
        return path;
    }

private:
    boost::filesystem::path m_path;
};

} // namespace Test
} // namespace Korvel
