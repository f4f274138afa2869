// The installer as a user and the maker see it: a whole bundle installed
// through the window, the events that reached the statistics server, what is
// left on disk, the log folder rule and the exit code.

#include "E2eFixture.h"

#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/Waiting.h"
#include "utils/ScopeExitFunctionWrapper.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <set>

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace Korvel {
namespace E2e {
namespace {

// True when `expected` occurs in `names` in this order (other names may lie between).
bool InOrder(const std::vector<std::string>& names, const std::vector<std::string>& expected)
{
    auto at = names.begin();
    for (const std::string& name : expected) {
        at = std::find(at, names.end(), name);
        if (at == names.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

using ::Korvel::Test::ReadFile;
using ::Korvel::Test::WaitUntil;

class WholeProgramTest : public E2eFixture {};

TEST_F(WholeProgramTest, InstallsTheProductsInInstallOrderAndReportsEveryStep)
{
    KORVEL_REQUIRE_ROOT();
    // Listed out of order: install_order decides.
    ServeBundle({{"zeta-tools", 3, true, "--from-installer"},
                 {"alpha-core", 1, true, "--background"},
                 {"mid-app", 2, false, ""}},
                64 * 1024);
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("fr-FR")) << run->Log();
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    for (const char* id : {"alpha-core", "mid-app", "zeta-tools"}) {
        EXPECT_TRUE(Installed(id)) << id;
    }
    std::vector<std::string> installOrder;
    for (const auto& event : server.Events("PRODUCT_INSTALL_STARTED")) {
        installOrder.push_back(event.Param("PRODUCT_NAME"));
        EXPECT_EQ(event.Param("LANGUAGE"), "fr-FR");
    }
    EXPECT_THAT(installOrder, ElementsAre("alpha-core", "mid-app", "zeta-tools"));

    const auto names = EventNames();
    EXPECT_TRUE(InOrder(names, {"WI_NEW_SELVID", "CONFIG_DOWNLOAD_STARTED", "CONFIG_DOWNLOAD_COMPLETED",
                                "BUNDLE_INSTALL_STARTED", "BUNDLE_EULA_ACCEPTED", "BUNDLE_DOWNLOAD_STARTED",
                                "BUNDLE_DOWNLOAD_FINISHED", "PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED",
                                "PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "PRODUCT_INSTALL_STARTED",
                                "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED"}))
        << ::testing::PrintToString(names);
    EXPECT_EQ(server.Events("PRODUCT_DOWNLOAD_FINISHED").size(), 3u);
    EXPECT_EQ(server.Events("BUNDLE_EULA_ACCEPTED").at(0).Param("ACCEPTANCE_RESULT"), "YES");
    const auto finished = server.Events("BUNDLE_INSTALL_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Param("DOWNLOAD_ERROR_COUNT"), "0");
    EXPECT_EQ(finished[0].Param("INSTALL_ERROR_COUNT"), "0");

    // Every event carries the Selvid that the service handed out and this
    // process's one SID; no two share an id.
    const std::string selvid = server.IssuedSelvid();
    ASSERT_FALSE(selvid.empty());
    std::set<std::string> sids;
    std::set<std::string> uniqueIds;
    for (const auto& event : server.Events()) {
        EXPECT_EQ(event.Param("SELVID"), selvid) << event.name;
        sids.insert(event.Param("SID"));
        uniqueIds.insert(event.Param("UNIQUE_ID"));
    }
    EXPECT_EQ(sids.size(), 1u);
    EXPECT_EQ(uniqueIds.size(), names.size());
    EXPECT_EQ(server.Events("WI_NEW_SELVID").at(0).Param("API_SELVID"), selvid);
    const auto posts = server.Server().RequestsTo("/statistics");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].Param("key"), "e2e-key");
    EXPECT_EQ(posts[0].Param("version"), "2.4.1.7");

    // The products with start items were started, with their arguments;
    // they run on their own, so their lines may come after the installer's end.
    WaitUntil([&] { return ProductLogLines().size() >= 2; }, std::chrono::seconds(30), std::chrono::milliseconds(50));
    const auto started = ProductLogLines();
    EXPECT_EQ(started.size(), 2u) << ::testing::PrintToString(started);
    EXPECT_THAT(::testing::PrintToString(started), HasSubstr("alpha-core started"));
    EXPECT_THAT(::testing::PrintToString(started), HasSubstr("with arguments: --from-installer"));

    EXPECT_EQ(PlistValue("com.korvel.user.plist", "SELVID"), selvid);
    EXPECT_EQ(PlistValue("alpha-core.plist", "locale"), "fr_FR");
    EXPECT_FALSE(fs::exists(sandbox.Plist("com.korvel.install_env.plist")));
    EXPECT_TRUE(sandbox.RunFolders().empty());
    EXPECT_EQ(ReadFile(sandbox.Home() / ".config/korvel/products/zeta-tools/installer.cfg"),
              "alpha=first\nbundle_name=E2E Bundle\nbundle_version=2.4.1.7\nzeta=last\n");
}

// Tests run as root through pkexec (PKEXEC_UID set): the installer under
// test is not started through pkexec, so it still installs into the sandbox.
TEST_F(WholeProgramTest, InstallsIntoTheSandboxAlsoWhenTheTestsRunThroughPkexec)
{
    KORVEL_REQUIRE_ROOT();
    const std::string id = "pkexec-uid-probe";
    const fs::path realFolder = fs::path("/opt") / id;
    ASSERT_FALSE(fs::exists(realFolder)) << realFolder << " is there before the test";
    // Should the product land in /opt after all, it does not stay there.
    const ScopeExitFunctionWrapper removeRealFolder([&] {
        boost::system::error_code ignored;
        fs::remove_all(realFolder, ignored);
    });
    const ::Korvel::Test::ScopedEnvironment pkexec("PKEXEC_UID", "1000");
    ServeBundle({{id, 1, false}});
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    EXPECT_TRUE(Installed(id)) << run->Log();
    EXPECT_FALSE(fs::exists(realFolder));
}

TEST_F(WholeProgramTest, ConfigurationServerErrorShowsTheNoConnectionAlertAndExitsWithZero)
{
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    auto run = Start();
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    const std::string log = run->Log();
    EXPECT_THAT(log, HasSubstr("Event \"CONFIG_DOWNLOAD_FAILED\" tracked"));
    EXPECT_THAT(log, HasSubstr("Event \"BUNDLE_INSTALL_CANCELLED\" tracked"));
    // No statistics section was read, so nothing was sent.
    EXPECT_TRUE(server.Server().RequestsTo("/statistics").empty());
    EXPECT_TRUE(sandbox.RunFolders().empty());
}

// True when each text occurs in the log after the one before it.
bool LogInOrder(const std::string& log, const std::vector<std::string>& texts, std::string& missing)
{
    std::size_t at = 0;
    for (const std::string& text : texts) {
        at = log.find(text, at);
        if (at == std::string::npos) {
            missing = text;
            return false;
        }
        at += text.size();
    }
    return true;
}

TEST_F(WholeProgramTest, StartsAndShutsDownInItsOrder)
{
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    auto run = Start();
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    // Start-up on the logic thread, the window's loop ending on the main
    // thread, then the state machine's components going in their order.
    std::string missing;
    EXPECT_TRUE(LogInOrder(
        run->Log(),
        {"Installer started", "Version: 1.6.0",
         "Build commit: ", "DistribName: ", "Default locale: ", "Product display name = Korvel Zentaro",
         "Selvid used: ", "Preferred browser: ", "Main loop entered", "Main loop exited", "Mac application stopped",
         "InstallerLogic::Impl destruction started", "SplashImageController destruction started",
         "Statistics tracker destruction started", "InstallerLogic::Impl destructed"},
        missing))
        << "out of order or missing: " << missing << "\n"
        << run->Log();
}

// ---- where the log goes and which temporary folders stay ----

struct FolderCase {
    const char* name;
    bool logPath;
    const char* option; // "" for none
    bool runFolderKept;
};

void PrintTo(const FolderCase& folderCase, std::ostream* out)
{
    *out << folderCase.name;
}

class LogFolderTest : public WholeProgramTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(LogFolderTest, LogGoesToTheLogPathOrTheRunFolderAndDebugKeepsTheRunFolders)
{
    const FolderCase& folderCase = GetParam();
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    std::vector<std::string> args = ConfigArgs();
    if (*folderCase.option != '\0') {
        args.push_back(folderCase.option);
    }
    if (folderCase.logPath) {
        args.push_back("--log-path=" + sandbox.Logs().string());
    }
    auto run = Start(args, {}, false);
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Output();
    EXPECT_EQ(*exitCode, 0);

    const auto runFolders = sandbox.RunFolders();
    EXPECT_EQ(fs::exists(sandbox.Logs() / "installer.INFO"), folderCase.logPath);
    EXPECT_EQ(runFolders.size(), folderCase.runFolderKept ? 1u : 0u);
    if (folderCase.runFolderKept && !runFolders.empty()) {
        EXPECT_EQ(fs::exists(runFolders[0] / "installer.INFO"), !folderCase.logPath);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, LogFolderTest,
                         ::testing::Values(FolderCase{"LogPath", true, "", false},
                                           FolderCase{"LogPathAndDebug", true, "--debug", true},
                                           FolderCase{"Debug", false, "--debug", true},
                                           FolderCase{"LogPathAndDebugInfo", true, "--debug-info", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace E2e
} // namespace Korvel
