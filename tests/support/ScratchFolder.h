#pragma once

// A folder of the test's own, made fresh and removed with its content:
//
//   Korvel::Test::ScratchFolder scratch;
//   const auto file = scratch.Write("a/b.txt", "text"); // makes a/ first
//   const auto folder = scratch.MakeFolder("c/d");

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Test {

// A fresh folder under the temporary folder, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }

    // Writes a file below the folder, making its folders first.
    boost::filesystem::path Write(const std::string& relativePath, const std::string& content) const;
    // Makes a folder below the folder, with its parents.
    boost::filesystem::path MakeFolder(const std::string& relativePath) const;

private:
    boost::filesystem::path m_path;
};

} // namespace Test
} // namespace Korvel
