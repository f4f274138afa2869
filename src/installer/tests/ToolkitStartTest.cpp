// The start of the window toolkit: the platform it is given, the user's own
// environment afterwards (the instance lock and the products see only that),
// and the runtime folder it makes without XDG_RUNTIME_DIR.

#include "installer/ToolkitStart.h"

#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace {

namespace fs = boost::filesystem;
using ::Korvel::Test::ScopedEnvironment;

std::optional<std::string> Read(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ToolkitStartTest, ToolkitGetsThePlatformThatAnsweredAndTheUserGetsTheirsBack)
{
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::string answered;
        // What the toolkit sees.
        std::optional<std::string> toolkit;
    };
    const std::vector<Case> cases = {
        {"UserHasNone", std::nullopt, "xcb", "xcb"},
        {"UsersList", "wayland;xcb", "xcb", "xcb"},
        {"UsersEmpty", "", "wayland", "wayland"},
        {"NoneChosen", "offscreen", "", "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.user);
        {
            const ToolkitStart toolkit(c.answered);
            EXPECT_EQ(Read("QT_QPA_PLATFORM"), c.toolkit);
        }
        EXPECT_EQ(Read("QT_QPA_PLATFORM"), c.user);
    }
}

TEST(ToolkitStartTest, RuntimeFolderTheToolkitMadeWithoutTheSessionsIsRemoved)
{
    const ::Korvel::Test::ScratchFolder temp;
    const ScopedEnvironment tmpdir("TMPDIR", temp.Path().string());
    const fs::path folder = ToolkitStart::FallbackRuntimeFolder();
    ASSERT_EQ(folder.parent_path(), temp.Path());
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        bool there;
        // Whether the folder is there after the start.
        bool left;
    };
    const std::vector<Case> cases = {
        {"Unset", std::nullopt, false, false},
        {"Empty", "", false, false},
        {"AlreadyThere", std::nullopt, true, true},
        // The toolkit does not make it then: somebody else did.
        {"SessionHasOne", temp.Path().string(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
        if (c.there) {
            fs::create_directory(folder);
        }
        {
            const ToolkitStart toolkit("");
            // As the toolkit does.
            fs::create_directory(folder);
        }
        EXPECT_EQ(fs::exists(folder), c.left);
        fs::remove(folder);
    }
}

TEST(ToolkitStartTest, RuntimeFolderInUseStays)
{
    const ::Korvel::Test::ScratchFolder temp;
    const ScopedEnvironment tmpdir("TMPDIR", temp.Path().string());
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path folder = ToolkitStart::FallbackRuntimeFolder();
    {
        const ToolkitStart toolkit("");
        fs::create_directory(folder);
        // Another program of this user's began to use it meanwhile.
        temp.Write(folder.filename().string() + "/in-use", "");
    }
    EXPECT_TRUE(fs::exists(folder / "in-use"));
}

} // namespace
} // namespace Korvel
