#pragma once

// Whole files for tests.
//
//   Korvel::Test::WriteFile(folder / "a/b.txt", "text"); // makes a/ first; throws when it cannot write
//   EXPECT_EQ(Korvel::Test::ReadFile(folder / "a/b.txt"), "text");

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Test {

// The file's bytes; empty when it is missing or cannot be read.
std::string ReadFile(const boost::filesystem::path& path);
// Writes the bytes as the whole file, making its folder first.
void WriteFile(const boost::filesystem::path& path, const std::string& content);

} // namespace Test
} // namespace Korvel
