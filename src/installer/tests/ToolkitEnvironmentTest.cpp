// The window toolkit's variables while it starts, and the user's own again
// afterwards: the instance lock and the products see only those.

#include "installer/ToolkitEnvironment.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace {

using ::Korvel::Test::ScopedEnvironment;

// Keeps an unset variable (nullopt) apart from one set to the empty string; the checks after the
// restore depend on that difference.
std::optional<std::string> Read(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ToolkitEnvironmentTest, ToolkitGetsThePlatformAndARuntimeFolderAndTheUserGetsTheirsBack)
{
    // Serves only as a value for the variable: neither this test nor ToolkitEnvironment creates
    // the folder.
    const std::string runFolder = "/tmp/KorvelWebInstaller-1";
    struct Case {
        const char* name;
        std::optional<std::string> userPlatform;
        std::optional<std::string> userRuntime;
        std::string platform;
        // What the toolkit sees.
        std::optional<std::string> toolkitPlatform;
        std::string toolkitRuntime;
    };
    // An empty XDG_RUNTIME_DIR counts as missing and gets the fallback, while "/run/user/1000" is
    // kept. An empty platform leaves the user's "offscreen" in place.
    const std::vector<Case> cases = {
        {"NothingSet", std::nullopt, std::nullopt, "xcb", "xcb", runFolder},
        {"EmptyRuntimeFolder", std::nullopt, "", "wayland", "wayland", runFolder},
        {"SessionsOwn", "wayland;xcb", "/run/user/1000", "xcb", "xcb", "/run/user/1000"},
        {"NoPlatformChosen", "offscreen", std::nullopt, "", "offscreen", runFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment platform("QT_QPA_PLATFORM", c.userPlatform);
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.userRuntime);
        {
            // The inner block ends this object's life before the last two checks, since its
            // destructor is what puts the earlier values back.
            const ToolkitEnvironment toolkit(c.platform, runFolder);
            EXPECT_EQ(Read("QT_QPA_PLATFORM"), c.toolkitPlatform);
            EXPECT_EQ(Read("XDG_RUNTIME_DIR"), c.toolkitRuntime);
        }
        // For "NothingSet" both must be unset again, so a restore to "" would fail here.
        EXPECT_EQ(Read("QT_QPA_PLATFORM"), c.userPlatform);
        EXPECT_EQ(Read("XDG_RUNTIME_DIR"), c.userRuntime);
    }
}

} // namespace
} // namespace Korvel
