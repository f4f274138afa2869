/*
 * Checks that TempHome gives HOME an empty folder while it lives, then removes the folder and
 * restores HOME.
 */
#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Korvel {
namespace Test {
namespace {

namespace fs = boost::filesystem;

TEST(TempHomeTest, PointsHomeAtFreshFolderAndRestoresEverythingAfter)
{
    const char* before = std::getenv("HOME");
    // Copied, because the pointer from getenv may not outlive a change of HOME.
    const std::string oldHome = before ? before : "";
    fs::path folder;
    {
        TempHome home;
        folder = home.path();
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(std::string(std::getenv("HOME")), folder.string());
        fs::create_directories(folder / "Library" / "Preferences");
        // The temporary stream closes at the end of the statement, so the removal meets a finished
        // file.
        std::ofstream((folder / "Library" / "Preferences" / "x.plist").string()) << "x";
    }
    EXPECT_FALSE(fs::exists(folder));
    const char* after = std::getenv("HOME");
    EXPECT_EQ(after ? after : "", oldHome);
}

} // namespace
} // namespace Test
} // namespace Korvel
