/*
 * Tests the check of plain names, the choice of the applications folder, and where and how product
 * configuration files are written. The folder tests set or clear the variables they depend on, so
 * that the environment of the test run does not decide the result. The file tests share a fixture
 * whose HOME is a scratch folder, and they look at the disk after each call as well as at its
 * result.
 */
#include "RunnerTestSupport.h"

#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;
namespace fs = boost::filesystem;

using support::ScopedEnvironment;

TEST(SafePathComponentTest, OnlyPlainNamesPass)
{
    // Dots within a longer name are harmless; only "." and ".." as a whole are refused. The last
    // case passes its length, 3, because a string built from the literal alone would end at the
    // zero byte and be just "a".
    const std::pair<std::string, bool> cases[] = {
        {"com.example.product", true},
        {"Product 2", true},
        {"..hidden", true},
        {"a..b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"../x", false},
        {"x/", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Util::IsSafePathComponent(c.first), c.second);
    }
}

TEST(ApplicationFoldersTest, ApplicationsFolderIsOptUnlessOverridden)
{
    // As root, started directly.
    const ScopedEnvironment pkexec("PKEXEC_UID", std::nullopt);
    {
        const ScopedEnvironment root("KORVEL_INSTALL_ROOT", std::nullopt);
        // The user ids are passed in, so this gives the same result whoever runs the tests.
        EXPECT_EQ(Util::GetApplicationsFolder(0, 0), "/opt");
    }
    {
        // An empty variable has to act like an unset one.
        const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "");
        EXPECT_EQ(Util::GetApplicationsFolder(0, 0), "/opt");
    }
    {
        // Relative: the started programs would depend on the current folder.
        const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "relative/root");
        EXPECT_EQ(Util::GetApplicationsFolder(0, 0), "/opt");
    }
    const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "/tmp/korvel-root");
    EXPECT_EQ(Util::GetApplicationsFolder(0, 0), "/tmp/korvel-root");
}

// The installation script's rule: only root's own choice counts.
TEST(ApplicationFoldersTest, InstallRootCountsOnlyForRootStartedDirectly)
{
    struct Case {
        const char* name;
        uid_t realUserId;
        uid_t effectiveUserId;
        std::optional<std::string> pkexecUid;
        const char* folder;
    };
    // One condition is enough to lose the override: a real or effective id other than 0, or a
    // PKEXEC_UID that is set.
    const Case cases[] = {
        {"root", 0, 0, std::nullopt, "/tmp/korvel-root"},
        {"a normal user", 1000, 1000, std::nullopt, "/opt"},
        {"root's rights lent to a normal user", 1000, 0, std::nullopt, "/opt"},
        {"a normal user with root's real id", 0, 1000, std::nullopt, "/opt"},
        {"root through pkexec", 0, 0, std::string("1000"), "/opt"},
    };
    // The override is in place for every case, so "/opt" shows that it was ignored, not that it
    // was absent.
    const ScopedEnvironment root("KORVEL_INSTALL_ROOT", "/tmp/korvel-root");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment pkexec("PKEXEC_UID", c.pkexecUid);
        EXPECT_EQ(Util::GetApplicationsFolder(c.realUserId, c.effectiveUserId), c.folder);
    }
    const ScopedEnvironment pkexec("PKEXEC_UID", std::nullopt);
    // The form without arguments goes by the ids of the test process, so the expected folder
    // depends on who runs the tests.
    EXPECT_EQ(Util::GetApplicationsFolder(), ::getuid() == 0 && ::geteuid() == 0 ? "/tmp/korvel-root" : "/opt");
}

TEST(ApplicationFoldersTest, ProductConfigFolderIsTheInstallersOwnInTheUsersConfigFolder)
{
    const ScopedEnvironment home("HOME", "/home/u");
    {
        const ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(Util::GetProductConfigFolder("com.example.p"), "/home/u/.config/korvel/products/com.example.p");
    }
    {
        // A relative configuration home is passed over in favour of .config below HOME.
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(Util::GetProductConfigFolder("p"), "/home/u/.config/korvel/products/p");
    }
    const ScopedEnvironment config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(Util::GetProductConfigFolder("p"), "/cfg/korvel/products/p");
    EXPECT_EQ(Util::GetProductConfigFolder("environment.d"), "/cfg/korvel/products/environment.d");
    // A refused name gives an empty path, not a cleaned-up one.
    EXPECT_EQ(Util::GetProductConfigFolder("../p"), "");
    EXPECT_EQ(Util::GetProductConfigFolder(".."), "");
}

TEST(ApplicationFoldersTest, ProductConfigFolderNeedsAHome)
{
    // With neither variable set there is no base folder, and the result must be empty instead of a
    // path relative to the current folder.
    const ScopedEnvironment home("HOME", std::nullopt);
    const ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Util::GetProductConfigFolder("p"), "");
}

class ProductConfigFileTest : public ::testing::Test {
protected:
    fs::path ConfigHome() const { return m_home.Path() / ".config"; }
    fs::path ProductFolder(const std::string& id) const { return ConfigHome() / "korvel" / "products" / id; }

    // Reports the permissions of the entry itself; a link is not followed to its target.
    static fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions(); }

    // Must be declared before the variables: members are initialized in order of declaration, and
    // m_homeVariable reads the path of this folder. It is also destroyed after them.
    support::ScratchFolder m_home;
    ScopedEnvironment m_homeVariable{"HOME", m_home.Path().string()};
    ScopedEnvironment m_configHome{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(ProductConfigFileTest, ProductIdNamingADesktopFolderStaysInTheInstallersFolder)
{
    // Directly below the configuration home, environment.d is the folder from which systemd reads
    // variables for the user's session. A product with that id must not get its settings in there.
    ASSERT_TRUE(Util::AppendToProductConfigFile("environment.d", "50-korvel.conf", "LESSOPEN=x\n"));
    // The second call shows that the text is added to the existing file and does not replace it.
    ASSERT_TRUE(Util::AppendToProductConfigFile("environment.d", "50-korvel.conf", "b=2\n"));

    EXPECT_FALSE(fs::exists(ConfigHome() / "environment.d"));
    const fs::path file = ProductFolder("environment.d") / "50-korvel.conf";
    EXPECT_EQ(support::ReadFile(file), "LESSOPEN=x\nb=2\n");
    EXPECT_EQ(Mode(file), fs::perms(0600));
    // The folders did not exist before, so their modes are those the call gave them: open to the
    // owner alone, like the file.
    for (const fs::path& folder :
         {ConfigHome() / "korvel", ConfigHome() / "korvel" / "products", ProductFolder("environment.d")}) {
        EXPECT_EQ(Mode(folder), fs::perms(0700)) << folder;
    }
}

TEST_F(ProductConfigFileTest, NoLinkBelowTheConfigurationHomeIsFollowed)
{
    struct Case {
        const char* name;
        fs::path link; // replaced by a link to the target folder or file
        bool folder;
    };
    const Case cases[] = {
        {"installer folder", ConfigHome() / "korvel", true},
        {"products folder", ConfigHome() / "korvel" / "products", true},
        {"product folder", ProductFolder("p"), true},
        {"file", ProductFolder("p") / "p.conf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty configuration home, so that the link of the case before
        // is gone and only one part of the path is a link.
        fs::remove_all(ConfigHome());
        const fs::path target = m_home.Path() / "target";
        fs::remove_all(target);
        // The parts above the link are real folders. For the product folder, korvel and products
        // exist and only "p" is a link.
        fs::create_directories(c.link.parent_path());
        if (c.folder) {
            fs::create_directories(target);
            fs::create_directory_symlink(target, c.link);
        } else {
            support::WriteFile(target, "kept\n");
            fs::create_symlink(target, c.link);
        }

        EXPECT_FALSE(Util::AppendToProductConfigFile("p", "p.conf", "a=1\n"));

        // The result alone would not show a write made through the link before the call failed, so
        // the target is checked too.
        if (c.folder) {
            EXPECT_TRUE(fs::is_empty(target));
        } else {
            EXPECT_EQ(support::ReadFile(target), "kept\n");
        }
    }
}

TEST_F(ProductConfigFileTest, FolderOfAnotherUserIsNotWrittenInto)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    fs::create_directories(ProductFolder("p"));
    // The ids only have to differ from root's, under which the test runs; chown accepts numbers
    // that belong to no account.
    ASSERT_EQ(::chown(ProductFolder("p").c_str(), 65534, 65534), 0);

    EXPECT_FALSE(Util::AppendToProductConfigFile("p", "p.conf", "a=1\n"));
    EXPECT_FALSE(fs::exists(ProductFolder("p") / "p.conf"));
}

TEST_F(ProductConfigFileTest, NamesThatLeaveTheirFolderAreRefused)
{
    EXPECT_FALSE(Util::AppendToProductConfigFile("..", "p.conf", "a=1\n"));
    EXPECT_FALSE(Util::AppendToProductConfigFile("p", "../p.conf", "a=1\n"));
    // These are the places the two names would lead to: ".." climbs from products to korvel, and
    // "../p.conf" from the product folder to products.
    EXPECT_FALSE(fs::exists(ConfigHome() / "korvel" / "p.conf"));
    EXPECT_FALSE(fs::exists(ConfigHome() / "korvel" / "products" / "p.conf"));
}

} // namespace
} // namespace Korvel
