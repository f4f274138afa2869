#include "RunnerTestSupport.h"

#include "utils/Utils.h"

#include <gtest/gtest.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

using support::ScopedEnvironment;

TEST(SafePathComponentTest, OnlyPlainNamesPass)
{
    const std::pair<std::string, bool> cases[] = {
        {"com.example.product", true}, {"Product 2", true}, {"..hidden", true}, {"a..b", true},
        {"", false},  {".", false},  {"..", false},  {"a/b", false},  {"/abs", false},
        {"../x", false}, {"x/", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Util::IsSafePathComponent(c.first), c.second);
    }
}

TEST(ApplicationFoldersTest, ApplicationsFolderIsOptUnlessOverridden)
{
    {
        const ScopedEnvironment root("KORVEL_INSTALL_ROOT", std::nullopt);
        EXPECT_EQ(Util::GetApplicationsFolder(), "/opt");
    }
    {
        const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "");
        EXPECT_EQ(Util::GetApplicationsFolder(), "/opt");
    }
    const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "/tmp/korvel-root");
    EXPECT_EQ(Util::GetApplicationsFolder(), "/tmp/korvel-root");
}

TEST(ApplicationFoldersTest, ProductConfigFolderIsInTheUsersConfigFolder)
{
    const ScopedEnvironment home("HOME", "/home/u");
    {
        const ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(Util::GetProductConfigFolder("com.example.p"), "/home/u/.config/com.example.p");
    }
    {
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(Util::GetProductConfigFolder("p"), "/home/u/.config/p");
    }
    const ScopedEnvironment config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(Util::GetProductConfigFolder("p"), "/cfg/p");
    EXPECT_EQ(Util::GetProductConfigFolder("../p"), "");
    EXPECT_EQ(Util::GetProductConfigFolder(".."), "");
}

TEST(ApplicationFoldersTest, ProductConfigFolderNeedsAHome)
{
    const ScopedEnvironment home("HOME", std::nullopt);
    const ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Util::GetProductConfigFolder("p"), "");
}

} // namespace
} // namespace Korvel
