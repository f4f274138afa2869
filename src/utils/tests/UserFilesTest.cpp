/*
 * Checks where the files of a user are placed. Each test sets environment variables, asks
 * UserFilePath for a kind of file and a name, and compares the path as text; an empty path means
 * that the file has no place. The variables change between calls within one test, so a path has to
 * follow the environment as it is at the call and must not be remembered from an earlier one.
 */
#include "utils/UserFiles.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

namespace Korvel {
namespace {

using Test::ScopedEnvironment;
using Util::UserFile;
using Util::UserFilePath;

// nullopt stands for an unset variable, which differs from one set to an empty text, though for
// HOME both lead to no path. An empty expected means that no path may be given.
struct PathCase {
    std::optional<std::string> home;
    std::optional<std::string> configHome;
    std::optional<std::string> stateHome;
    UserFile file;
    std::string name;
    // "<uid>" stands for this user's id.
    std::string expected;
};

// Puts the effective user id in place of the first placeholder; 5 is the length of "<uid>". For
// user 501, "/s/korvel/n.<uid>.lock" becomes "/s/korvel/n.501.lock". A text without the
// placeholder, such as a plist path, comes back unchanged.
std::string WithUid(std::string text)
{
    const auto at = text.find("<uid>");
    return at == std::string::npos ? text : text.replace(at, 5, std::to_string(::geteuid()));
}

TEST(UserFilesTest, EveryFileFollowsTheOneRuleForHomeAndXdgFolders)
{
    const std::optional<std::string> unset;
    // The columns are HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, kind, name and path. A slash in a
    // name is treated by kind: the lock name "a/b" is encoded as "a%2Fb" and stays one file name,
    // while a product plist named "a/b" gets no path.
    const PathCase cases[] = {
        // HOME alone.
        {"/h", unset, unset, UserFile::KorvelPlist, "install_env",
         "/h/Library/Preferences/com.korvel.install_env.plist"},
        {"/h", unset, unset, UserFile::KorvelPlist, "user", "/h/Library/Preferences/com.korvel.user.plist"},
        {"/h", unset, unset, UserFile::ProductPlist, "com.example.B", "/h/Library/Preferences/com.example.B.plist"},
        {"/h", unset, unset, UserFile::ProductConfigFolder, "p", "/h/.config/korvel/products/p"},
        {"/h", unset, unset, UserFile::InstanceLock, "a/b", "/h/.local/state/korvel/a%2Fb.<uid>.lock"},
        // The XDG folders move what lies below them, never the plists.
        {"/h", "/c", "/s", UserFile::KorvelPlist, "user", "/h/Library/Preferences/com.korvel.user.plist"},
        {"/h", "/c", "/s", UserFile::ProductConfigFolder, "p", "/c/korvel/products/p"},
        {"/h", "/c", "/s", UserFile::InstanceLock, "zentaroplatform", "/s/korvel/zentaroplatform.<uid>.lock"},
        // Relative XDG folders are invalid and ignored.
        {"/h", "c", "s", UserFile::ProductConfigFolder, "p", "/h/.config/korvel/products/p"},
        {"/h", "c", "s", UserFile::InstanceLock, "n", "/h/.local/state/korvel/n.<uid>.lock"},
        // No home: no file below it, and never the account's home instead.
        {unset, unset, unset, UserFile::KorvelPlist, "install_env", ""},
        {unset, unset, unset, UserFile::ProductPlist, "com.example.B", ""},
        {unset, unset, unset, UserFile::ProductConfigFolder, "p", ""},
        {unset, unset, unset, UserFile::InstanceLock, "n", ""},
        {"", unset, unset, UserFile::KorvelPlist, "user", ""},
        {"relative/h", unset, unset, UserFile::KorvelPlist, "user", ""},
        {"relative/h", unset, unset, UserFile::InstanceLock, "n", ""},
        // No home, but XDG folders: what lies below them still has its place.
        {unset, "/c", "/s", UserFile::KorvelPlist, "user", ""},
        {unset, "/c", "/s", UserFile::ProductConfigFolder, "p", "/c/korvel/products/p"},
        {unset, "/c", "/s", UserFile::InstanceLock, "n", "/s/korvel/n.<uid>.lock"},
        // Names that are no plain file name name nothing.
        {"/h", unset, unset, UserFile::KorvelPlist, "../x", ""},
        {"/h", unset, unset, UserFile::ProductPlist, "a/b", ""},
        {"/h", unset, unset, UserFile::ProductPlist, "", ""},
        {"/h", unset, unset, UserFile::ProductConfigFolder, "..", ""},
    };
    // The variables are cleared before the table is run, so that values from the tester's own
    // session cannot change a result. The loop then sets just the three that are columns.
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment home("HOME", std::nullopt);
    // The product plists' fallbacks for a missing home (see SetLocaleTest).
    const ScopedEnvironment userProfile("USERPROFILE", std::nullopt);
    const ScopedEnvironment homeDrive("HOMEDRIVE", std::nullopt);
    const ScopedEnvironment homePath("HOMEPATH", std::nullopt);
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnvironment stateHome("XDG_STATE_HOME", std::nullopt);
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.configHome.value_or("(unset)") + " " +
                     c.stateHome.value_or("(unset)") + " " + std::to_string(static_cast<int>(c.file)) + " " + c.name);
        // All three are set in each round, even to nullopt, so that nothing from the row before
        // stays in force.
        home.Set(c.home);
        configHome.Set(c.configHome);
        stateHome.Set(c.stateHome);
        EXPECT_EQ(UserFilePath(c.file, c.name).string(), WithUid(c.expected));
    }
}

// InstanceLock keeps its place below HOME whatever XDG_RUNTIME_DIR holds. RuntimeInstanceLock lies
// directly in the runtime folder, without a korvel subfolder, and gets no path when that folder is
// unset, empty or relative; it does not fall back to the state folder.
TEST(UserFilesTest, TheLockInTheStateFolderDoesNotDependOnTheRuntimeFolder)
{
    const ScopedEnvironment home("HOME", "/h");
    const ScopedEnvironment stateHome("XDG_STATE_HOME", std::nullopt);
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", std::nullopt);
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""}, {"/run/user/1", "/run/user/1/n.<uid>.lock"}, {"/r/", "/r/n.<uid>.lock"}, {"relative", ""},
        {"", ""},
    };
    for (const auto& [runtime, inRuntimeFolder] : cases) {
        SCOPED_TRACE(runtime.value_or("(unset)"));
        runtimeDir.Set(runtime);
        EXPECT_EQ(UserFilePath(UserFile::InstanceLock, "n").string(), WithUid("/h/.local/state/korvel/n.<uid>.lock"));
        // Comparing text and not path objects lets the "/r/" row show a doubled slash, which a
        // comparison by path elements would hide.
        EXPECT_EQ(UserFilePath(UserFile::RuntimeInstanceLock, "n").string(), WithUid(inRuntimeFolder));
    }
}

} // namespace
} // namespace Korvel
