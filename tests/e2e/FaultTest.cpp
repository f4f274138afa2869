// The installer under faults of the network, the server, the images, the
// disk and the machine: each run ends with nothing lost and no crash.

#include "E2eFixture.h"

#include "support/Files.h"
#include "support/Waiting.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/process/system.hpp>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>

#include <signal.h>
#include <unistd.h>

namespace bp = boost::process;
namespace fs = boost::filesystem;
using ::testing::HasSubstr;

namespace Korvel {
namespace E2e {
namespace {

using ::Korvel::Test::ReadFile;
using ::Korvel::Test::WaitUntil;

class FaultTest : public E2eFixture {
protected:
    // Serves the product so that its first download breaks off as `fault`
    // says, and every later one succeeds; HEAD requests are always answered.
    void ServeFaultyOnce(const std::string& id, const fs::path& image, ::Korvel::Test::Answer fault)
    {
        auto downloads = std::make_shared<std::atomic<int>>(0);
        server.Server().SetHandler("/products/" + id + ".img", [=](const ::Korvel::Test::Request& request) {
            if (request.method == "GET" && (*downloads)++ == 0) {
                return fault;
            }
            return ::Korvel::Test::Answer::File(image);
        });
    }

    // Runs the bundle of one product through the window to its end.
    std::optional<int> InstallAndWait(InstallerRun& run)
    {
        WindowUser user(*xdotool, run);
        if (!user.InstallWithLanguage("en-US")) {
            ADD_FAILURE() << "could not start the installation\n" << run.Log();
            return std::nullopt;
        }
        return run.WaitForExit(kRunLimit);
    }

    // Runs a bundle whose product keeps failing through the window, up to the
    // retry sheet's Cancel, and gives the exit code.
    std::optional<int> InstallAndCancelAtRetrySheet(InstallerRun& run)
    {
        WindowUser user(*xdotool, run);
        if (!user.InstallWithLanguage("en-US")) {
            ADD_FAILURE() << "could not start the installation\n" << run.Log();
            return std::nullopt;
        }
        return CancelAtRetrySheet(user, run);
    }
};

// A first download of the product that breaks off: the installer abandons
// it, downloads again and installs the product intact, reporting the one
// failed attempt.
struct BrokenDownloadCase {
    const char* name;
    // The first answer to the product's download, made from its image.
    ::Korvel::Test::Answer (*fault)(const fs::path& image);

    friend void PrintTo(const BrokenDownloadCase& c, std::ostream* out) { *out << c.name; }
};

::Korvel::Test::Answer CutOffMidBody(const fs::path& image)
{
    ::Korvel::Test::Answer cut = ::Korvel::Test::Answer::File(image);
    cut.dropAfter = fs::file_size(image) / 2;
    return cut;
}

::Korvel::Test::Answer StalledMidBody(const fs::path& image)
{
    ::Korvel::Test::Answer stall = ::Korvel::Test::Answer::File(image);
    stall.stallAfter = fs::file_size(image) / 3;
    stall.stallFor = std::chrono::minutes(5);
    return stall;
}

class DownloadFaultTest : public FaultTest, public ::testing::WithParamInterface<BrokenDownloadCase> {};

TEST_P(DownloadFaultTest, BrokenDownloadIsAbandonedRetriedAndInstalledIntact)
{
    KORVEL_REQUIRE_ROOT();
    const fs::path image = MakeProductImage(sandbox.Work(), "broken-app", 512 * 1024);
    ServeFaultyOnce("broken-app", image, GetParam().fault(image));
    server.ServeConfiguration(server.Configuration({{"broken-app", 1}}));

    auto run = Start();
    const auto exitCode = InstallAndWait(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    ASSERT_TRUE(Installed("broken-app"));
    EXPECT_EQ(ReadFile(sandbox.InstallRoot() / "broken-app/resources.bin"),
              ReadFile(sandbox.Work() / "products/broken-app/resources.bin"));
    const auto errors = server.Events("PRODUCT_DOWNLOAD_ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Param("ERROR_COUNT"), "0");
    EXPECT_FALSE(errors[0].Param("CURL_ERROR").empty());
    const auto finished = server.Events("PRODUCT_DOWNLOAD_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Param("ERROR_COUNT"), "1");
    EXPECT_EQ(server.Events("BUNDLE_INSTALL_FINISHED").at(0).Param("DOWNLOAD_ERROR_COUNT"), "1");
}

INSTANTIATE_TEST_SUITE_P(Breaks, DownloadFaultTest,
                         ::testing::Values(BrokenDownloadCase{"CutOffMidBody", &CutOffMidBody},
                                           BrokenDownloadCase{"StalledMidBody", &StalledMidBody}),
                         [](const ::testing::TestParamInfo<BrokenDownloadCase>& info) {
                             return std::string(info.param.name);
                         });

// A configuration answer that must never be used: the installer ends at the
// no-connection alert, having reported the failed download, and holds no more
// of the answer in memory than the configuration's cap.
struct BadConfigurationCase {
    const char* name;
    // Serves the answer at the configuration's URL; the plain server is there for redirects.
    void (*serve)(BundleServer& server, ::Korvel::Test::TestServer& plain);

    friend void PrintTo(const BadConfigurationCase& c, std::ostream* out) { *out << c.name; }
};

class BadConfigurationTest : public FaultTest, public ::testing::WithParamInterface<BadConfigurationCase> {};

TEST_P(BadConfigurationTest, EndsAtTheNoConnectionAlert)
{
    ::Korvel::Test::TestServer plain;
    GetParam().serve(server, plain);

    auto run = Start();
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    const std::string log = run->Log();
    EXPECT_THAT(log, HasSubstr("Event \"CONFIG_DOWNLOAD_FAILED\" tracked"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Event \"CONFIG_DOWNLOAD_COMPLETED\" tracked")));
    EXPECT_TRUE(plain.Requests().empty()) << "an https transfer reached an http server";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadConfigurationTest,
    ::testing::Values(
        BadConfigurationCase{
            "HttpsRedirectedToHttp",
            [](BundleServer& server, ::Korvel::Test::TestServer& plain) {
                plain.Set("/config.ini", ::Korvel::Test::Answer::Body(server.Configuration({{"plain-app", 1}})));
                server.Server().Set("/config.ini", ::Korvel::Test::Answer::Redirect(plain.Url("/config.ini")));
            }},
        BadConfigurationCase{"EndlessBody",
                             [](BundleServer& server, ::Korvel::Test::TestServer&) {
                                 ::Korvel::Test::Answer endless;
                                 endless.endless = true;
                                 server.Server().Set("/config.ini", endless);
                             }},
        BadConfigurationCase{"GzipBomb",
                             [](BundleServer& server, ::Korvel::Test::TestServer&) {
                                 server.Server().Set("/config.ini",
                                                     ::Korvel::Test::Answer::GzipBomb(256ULL * 1024 * 1024));
                             }}),
    [](const ::testing::TestParamInfo<BadConfigurationCase>& info) { return std::string(info.param.name); });

TEST_F(FaultTest, ProductFromAnUntrustedServerIsNeverInstalled)
{
    const fs::path image = MakeProductImage(sandbox.Work(), "mitm-app");
    ::Korvel::Test::TestCa otherCa;
    ::Korvel::Test::TestServer untrusted(otherCa);
    untrusted.Set("/products/mitm-app.img", ::Korvel::Test::Answer::File(image));
    std::string config = server.Configuration({{"mitm-app", 1}});
    boost::replace_all(config, server.Url("/products/"), untrusted.Url("/products/"));
    server.ServeConfiguration(config);

    auto run = Start();
    const auto exitCode = InstallAndCancelAtRetrySheet(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("mitm-app"));
    EXPECT_TRUE(untrusted.RequestsTo("/products/mitm-app.img").empty()) << "no request may pass the TLS handshake";
    const auto errors = server.Events("PRODUCT_DOWNLOAD_ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(errors[0].Param("CURL_ERROR").empty());
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_STARTED").empty());
}

TEST_F(FaultTest, TamperedImageIsNeverInstalled)
{
    KORVEL_REQUIRE_ROOT();
    const fs::path image = MakeProductImage(sandbox.Work(), "forged-app");
    server.ServeProduct("forged-app", TamperedCopy(image));
    server.ServeConfiguration(server.Configuration({{"forged-app", 1}}));

    auto run = Start();
    const auto exitCode = InstallAndCancelAtRetrySheet(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("forged-app"));
    EXPECT_FALSE(fs::exists(sandbox.InstallRoot() / "forged-app"));
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_FINISHED").empty());
    EXPECT_TRUE(ProductLogLines().empty());
}

TEST_F(FaultTest, FailingInstallationShowsTheRetrySheetAfterFourAutomaticRetries)
{
    KORVEL_REQUIRE_ROOT();
    server.ServeProduct("stray-app", MakeImageWithStrayFolder(sandbox.Work(), "stray-app"));
    server.ServeConfiguration(server.Configuration({{"stray-app", 1}}));

    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    // The first four failures were retried at once; the fifth asks.
    ASSERT_TRUE(server.WaitForEvent("PRODUCT_INSTALL_FAILED", std::chrono::seconds(30), 5));
    auto failures = server.Events("PRODUCT_INSTALL_FAILED");
    ASSERT_EQ(failures.size(), 5u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].Param("INSTALL_ERROR_COUNT"), std::to_string(i + 1));
        EXPECT_TRUE(failures[i].HasParam("EXIT_STATE"));
    }

    // Try Again: one more attempt, and the sheet again; then Skip ends the bundle.
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    ASSERT_TRUE(server.WaitForEvent("PRODUCT_INSTALL_FAILED", std::chrono::seconds(90), 6));
    sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value());
    ASSERT_TRUE(user.AnswerSheet(*sheet, 1));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("stray-app"));
    EXPECT_EQ(server.Events("PRODUCT_INSTALL_FAILED").size(), 6u);
    const auto finished = server.Events("BUNDLE_INSTALL_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Param("INSTALL_ERROR_COUNT"), "6");
}

TEST_F(FaultTest, ProductIdNamingADesktopFolderWritesItsParametersInTheInstallersFolder)
{
    KORVEL_REQUIRE_ROOT();
    // The configuration's parameters go to the first product: "environment.d".
    ServeBundle({{"environment.d", 1}});

    auto run = Start();
    const auto exitCode = InstallAndWait(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(Installed("environment.d"));
    EXPECT_FALSE(fs::exists(sandbox.Home() / ".config/environment.d"));
    EXPECT_EQ(ReadFile(sandbox.Home() / ".config/korvel/products/environment.d/installer.cfg"),
              "alpha=first\nbundle_name=E2E Bundle\nbundle_version=2.4.1.7\nzeta=last\n");
}

TEST_F(FaultTest, SignedImageOfAnotherProductIsNeverInstalled)
{
    KORVEL_REQUIRE_ROOT();
    // alpha-app's address serves beta-app's correctly signed image.
    server.ServeProduct("alpha-app", MakeProductImage(sandbox.Work(), "beta-app"));
    server.ServeConfiguration(server.Configuration({{"alpha-app", 1}}));

    auto run = Start();
    const auto exitCode = InstallAndCancelAtRetrySheet(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    EXPECT_FALSE(fs::exists(sandbox.InstallRoot() / "alpha-app"));
    EXPECT_FALSE(fs::exists(sandbox.InstallRoot() / "beta-app"));
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_STARTED").empty());
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_FINISHED").empty());
    EXPECT_TRUE(server.Events("PRODUCT_START_SUCCEEDED").empty());
    const auto failures = server.Events("PRODUCT_INSTALL_FAILED");
    ASSERT_FALSE(failures.empty());
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.Param("PRODUCT_NAME"), "alpha-app");
        EXPECT_EQ(failure.Param("EXIT_STATE"), "INSTALLER_ERROR");
    }
    EXPECT_TRUE(ProductLogLines().empty());
}

TEST_F(FaultTest, ProgramThatCannotStartIsNotReportedStarted)
{
    KORVEL_REQUIRE_ROOT();
    server.ServeProduct("hollow-app", MakeImageWithoutProgram(sandbox.Work(), "hollow-app"));
    server.ServeConfiguration(server.Configuration({{"hollow-app", 1}}));

    auto run = Start();
    const auto exitCode = InstallAndWait(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(fs::exists(sandbox.InstallRoot() / "hollow-app" / "readme.txt"));
    EXPECT_EQ(server.Events("PRODUCT_INSTALL_FINISHED").size(), 1u);
    EXPECT_EQ(server.Events("PRODUCT_STARTING").size(), 1u);
    EXPECT_TRUE(server.Events("PRODUCT_START_SUCCEEDED").empty());
    EXPECT_THAT(run->Log(), HasSubstr("Creating process failed, system error "));
}

TEST_F(FaultTest, KilledInstallerLeavesThePreviousInstallationAndNothingElse)
{
    KORVEL_REQUIRE_ROOT();
    // The installed version, and a large new one.
    const fs::path previous = sandbox.InstallRoot() / "big-app";
    fs::create_directories(previous);
    std::ofstream(previous / "big-app") << "#!/bin/sh\n";
    std::ofstream(previous / "version.txt") << "previous\n";
    ServeBundle({{"big-app", 1}}, 64 * 1024 * 1024);
    const auto workFolders = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(sandbox.InstallRoot())) {
            if (entry.path().filename() != "big-app") {
                found.push_back(entry.path());
            }
        }
        return found;
    };

    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    // The installation script is at work: the installer dies.
    ASSERT_TRUE(
        WaitUntil([&] { return !workFolders().empty(); }, std::chrono::seconds(120), std::chrono::milliseconds(5)))
        << run->Log();
    ASSERT_EQ(::kill(run->Pid(), SIGKILL), 0);
    ASSERT_TRUE(run->WaitForExit(kRunLimit).has_value());

    // The script notices that nobody reads its output, and ends in order.
    EXPECT_TRUE(
        WaitUntil([&] { return workFolders().empty(); }, std::chrono::seconds(120), std::chrono::milliseconds(50)))
        << ::testing::PrintToString(workFolders());
    EXPECT_EQ(ReadFile(previous / "version.txt"), "previous\n");
    EXPECT_FALSE(fs::exists(previous / "resources.bin"));
}

TEST_F(FaultTest, StatisticsServerDownThenBackLosesNoEvent)
{
    KORVEL_REQUIRE_ROOT();
    ServeBundle({{"steady-app", 1}});
    server.SetStatisticsDown(true);
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    ASSERT_TRUE(user.ChooseLanguageAndAccept("en-US")) << run->Log();
    // While the user waits on the start page, a few posts are refused; the
    // server is back before Install, so the run cannot end while it is down.
    ASSERT_TRUE(server.Server().WaitForRequests("/statistics", 3, std::chrono::seconds(60)))
        << server.Server().RequestsTo("/statistics").size() << " posts";
    server.SetStatisticsDown(false);
    ASSERT_TRUE(user.PressInstall()) << run->Log();
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(Installed("steady-app"));

    // Every event arrived once: each names the one before it, and the chain
    // has no gap.
    const auto events = server.Events();
    std::set<std::string> ids;
    for (const auto& event : events) {
        EXPECT_TRUE(ids.insert(event.Param("UNIQUE_ID")).second) << "sent twice: " << event.name;
    }
    std::size_t chainStarts = 0;
    for (const auto& event : events) {
        const std::string previous = event.Param("PREVIOUS_UNIQUE_ID");
        if (previous.empty()) {
            ++chainStarts;
        } else {
            EXPECT_EQ(ids.count(previous), 1u) << "the event before " << event.name << " is missing";
        }
    }
    EXPECT_EQ(chainStarts, 1u);
    const auto names = EventNames();
    for (const char* name :
         {"WI_NEW_SELVID", "BUNDLE_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

TEST_F(FaultTest, StatisticsRepliesNeverReachTheTerminal)
{
    // A hostile statistics server answers every package with terminal escape
    // sequences (set the title, clear the screen, colour); the product is
    // missing, so the run ends at the retry sheet.
    const std::string marker = "STATISTICS-REPLY-MARKER";
    server.SetStatisticsReply("\x1b]0;owned\x07\x1b[2J\x1b[31m" + marker + "\x1b[0m\n");
    server.ServeConfiguration(server.Configuration({{"quiet-app", 1}}));

    auto run = Start();
    const auto exitCode = InstallAndCancelAtRetrySheet(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(server.Events("BUNDLE_INSTALL_STARTED").size(), 1u);
    EXPECT_EQ(server.Events("PRODUCT_DOWNLOAD_ERROR").size(), 2u);
    const std::string output = run->Output();
    EXPECT_THAT(output, ::testing::Not(HasSubstr(marker)));
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST_F(FaultTest, SelvidServiceDownFallsBackToTheHardwareId)
{
    // The service accepts connections and never answers.
    ::Korvel::Test::TestServer silent(server.Ca());
    ::Korvel::Test::Answer never = ::Korvel::Test::Answer::Body("{}", "application/json");
    never.delay = std::chrono::minutes(5);
    silent.Set("/api/v1/uid/generate", never);
    // Stalled at the service, then the product's download fails twice: the
    // retry sheet's Cancel ends the run.
    server.ServeConfiguration(server.Configuration({{"lonely-app", 1}}));

    auto run = Start({}, {{"KORVEL_SELVID_BASE_URL", silent.Url("/api/v1/uid")}});
    const auto exitCode = InstallAndCancelAtRetrySheet(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    const auto selvidEvents = server.Events("WI_NEW_SELVID");
    ASSERT_EQ(selvidEvents.size(), 1u);
    const auto& event = selvidEvents[0];
    EXPECT_EQ(event.Param("REG_USER_SELVID"), "NOT_VALID_");
    EXPECT_FALSE(event.HasParam("API_SELVID"));
    EXPECT_EQ(event.Param("MERGE_SELVID_RESULT"), "not attempted");
    EXPECT_FALSE(event.Param("HUID").empty());
    EXPECT_EQ(event.Param("SELVID"), event.Param("HUID"));
    EXPECT_EQ(PlistValue("com.korvel.user.plist", "SELVID"), "");
}

TEST_F(FaultTest, FullDiskShowsTheDiskSpaceSheet)
{
    KORVEL_REQUIRE_TMPFS_MOUNT();
    ServeBundle({{"big-app", 1}}, 1024 * 1024);
    const auto imageSize = fs::file_size(sandbox.Work() / "big-app.img");

    auto run = Start({}, {}, true, SmallTemporaryFolder());
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log() << run->Output();
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(server.WaitForEvent("NOT_ENOUGH_DISK_SPACE", std::chrono::seconds(30)));
    const auto event = server.Events("NOT_ENOUGH_DISK_SPACE").at(0);
    EXPECT_EQ(event.Param("REQUIRED_BYTES"), std::to_string(5 * imageSize));
    EXPECT_LT(std::stoull(event.Param("AVAILABLE_BYTES")), 5 * imageSize);
    // Cancel ends the installer.
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("big-app"));
    EXPECT_TRUE(server.Events("PRODUCT_DOWNLOAD_STARTED").empty());
}

// Folders planted in the temporary folder: the run's exit-time cleanup
// removes this user's stale run folder without following the link inside it,
// and leaves another user's folder of the same name alone.
TEST_F(FaultTest, PlantedRunFoldersAreNeverFollowedNorTakenFromOthers)
{
    const fs::path victim = sandbox.Work() / "victim";
    fs::create_directories(victim);
    std::ofstream((victim / "keep").string()) << "keep";
    const fs::path ours = sandbox.Temp() / "KorvelWebInstaller-1";
    fs::create_directories(ours / "deep");
    fs::create_directory_symlink(victim, ours / "deep" / "link");
    const fs::path theirs = sandbox.Temp() / "KorvelWebInstaller-2";
    fs::create_directories(theirs);
    std::ofstream((theirs / "theirs").string()) << "theirs";
    if (IsRoot()) {
        for (const fs::path& path : {theirs / "theirs", theirs}) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }

    // No product can be downloaded: the run ends at its retry sheet.
    server.ServeConfiguration(server.Configuration({{"planted-app", 1}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    ASSERT_TRUE(user.ChooseLanguageAndAccept("en-US")) << run->Log();
    ASSERT_TRUE(user.PressInstall()) << run->Log();
    const auto exitCode = CancelAtRetrySheet(user, *run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    EXPECT_TRUE(fs::is_regular_file(victim / "keep")) << "the cleanup followed a link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
    if (IsRoot()) {
        EXPECT_TRUE(fs::is_regular_file(theirs / "theirs")) << "another user's folder was removed";
        EXPECT_EQ(sandbox.RunFolders(), std::vector<fs::path>{theirs});
    } else {
        EXPECT_TRUE(sandbox.RunFolders().empty());
    }
}

} // namespace
} // namespace E2e
} // namespace Korvel
