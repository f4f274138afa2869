// No test reaches pkexec: a test process that is not root installs through
// the stand-in launcher, which gets no administrator rights.

#include "E2eFixture.h"

#include <boost/filesystem/operations.hpp>

namespace Korvel {
namespace E2e {
namespace {

class StandInLauncherTest : public E2eFixture {};

TEST_F(StandInLauncherTest, ANormalUsersInstallationGoesToTheStandInLauncher)
{
    if (IsRoot()) {
        GTEST_SKIP() << "as root the installer installs for real, into the sandbox";
    }
    ServeBundle({{"stand-in-probe", 1}});
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();

    EXPECT_TRUE(run->WaitForLog(StandInBundle::kLauncherLine, std::chrono::seconds(60))) << run->Log();
    EXPECT_FALSE(boost::filesystem::exists("/opt/stand-in-probe"));
}

} // namespace
} // namespace E2e
} // namespace Korvel
