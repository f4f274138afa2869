// The installer under faults of the network, the server, the images, the
// disk and the machine: each run ends with nothing lost and no crash.

#include "E2eFixture.h"
#include "StandInBundle.h"

#include "support/Files.h"
#include "support/SilentWaylandDisplay.h"
#include "support/TestProxy.h"
#include "support/Waiting.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include <signal.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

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

// The wrapper that starts the stand-in bundle's program in place of the
// build's, with the arguments it is given.
std::vector<std::string> WrapperStarting(const StandInBundle& bundle)
{
    return {"sh", "-c", "exec '" + bundle.Program().string() + "' \"$@\""};
}

// The user refuses the administrator prompt (pkexec exits 126, here through a
// stand-in launcher): one failed installation, then the retry sheet at once,
// never a prompt again without the user's word.
TEST_F(FaultTest, RefusedAdministratorPromptShowsTheRetrySheetAtOnce)
{
    ServeBundle({{"refused-app", 1}});
    const fs::path attempts = sandbox.Work() / "attempts";
    const StandInBundle refusing(
        sandbox.Work() / "refusing",
        "echo asked >> '" + attempts.string() +
            "'\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126");

    auto run = Start({}, {}, true, WrapperStarting(refusing));
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log() << run->Output();
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(server.WaitForEvent("PRODUCT_INSTALL_FAILED", std::chrono::seconds(30)));

    const auto failures = server.Events("PRODUCT_INSTALL_FAILED");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Param("EXIT_STATE"), "INSTALLER_PREPARATION_CANCELLED");
    EXPECT_EQ(ReadFile(attempts), "asked\n");
    EXPECT_THAT(run->Log(), HasSubstr("refused-app: administrator rights were refused"));
    ASSERT_TRUE(user.AnswerSheet(*sheet, 2));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(server.Events("PRODUCT_INSTALL_FAILED").size(), 1u);
    EXPECT_EQ(ReadFile(attempts), "asked\n");
    EXPECT_FALSE(Installed("refused-app"));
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

// A configuration saved by an editor that starts it with a UTF-8 byte order
// mark and ends its lines with CRLF reads as it would without them.
TEST_F(FaultTest, ConfigurationWithAByteOrderMarkInstalls)
{
    KORVEL_REQUIRE_ROOT();
    server.ServeProduct("marked-app", MakeProductImage(sandbox.Work(), "marked-app"));
    std::string config = server.Configuration({{"marked-app", 1}});
    boost::replace_all(config, "\n", "\r\n");
    server.ServeConfiguration("\xEF\xBB\xBF" + config);

    auto run = Start();
    const auto exitCode = InstallAndWait(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(Installed("marked-app"));
    EXPECT_THAT(run->Log(), HasSubstr("Event \"CONFIG_DOWNLOAD_COMPLETED\" tracked"));
    EXPECT_THAT(run->Log(), ::testing::Not(HasSubstr("Configuration error")));
    const auto finished = server.Events("BUNDLE_INSTALL_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Param("INSTALL_ERROR_COUNT"), "0");
}

// Every transfer (configuration, images, product, statistics, Selvid) goes
// through a proxy that wants Basic credentials, given in the usual form with
// reserved characters percent-encoded: the product installs, and the password
// shows neither in the log, nor on the terminal, nor in the statistics.
TEST_F(FaultTest, ProxyThatWantsCredentialsCarriesEveryTransfer)
{
    KORVEL_REQUIRE_ROOT();
    ServeBundle({{"proxied-app", 1}});
    const ::Korvel::Test::ProxyCredentials credentials{"e2e user", "s3cr@t:pw"};
    const std::string encodedPassword = "s3cr%40t%3Apw";
    ::Korvel::Test::TestProxy proxy(credentials);

    auto run = Start({}, {{"https_proxy", proxy.Url("e2e%20user:" + encodedPassword)}});
    const auto exitCode = InstallAndWait(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(Installed("proxied-app"));
    EXPECT_TRUE(server.Events("PRODUCT_DOWNLOAD_ERROR").empty());
    EXPECT_EQ(server.Events("BUNDLE_INSTALL_FINISHED").size(), 1u);
    EXPECT_EQ(server.Events("WI_NEW_SELVID").at(0).Param("API_SELVID"), server.IssuedSelvid());

    const auto forwarded = proxy.Forwarded();
    ASSERT_FALSE(forwarded.empty());
    for (const auto& request : forwarded) {
        EXPECT_EQ(request.method, "CONNECT");
        EXPECT_EQ(request.Header("Proxy-Authorization"), ::Korvel::Test::TestProxy::BasicAuthorization(credentials));
    }
    std::vector<std::string> texts = server.Packages();
    texts.push_back(run->Log());
    texts.push_back(run->Output());
    for (const std::string& text : texts) {
        for (const std::string& secret : {credentials.password, encodedPassword}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
        }
    }
}

// The same proxy, named without credentials, refuses the configuration's
// download: the user is told there is no connection, and the log says why.
TEST_F(FaultTest, ProxyThatWantsCredentialsRefusesARunWithoutThemWithItsStatusInTheLog)
{
    ::Korvel::Test::TestProxy proxy(::Korvel::Test::ProxyCredentials{"e2e user", "s3cr@t:pw"});
    ServeBundle({{"refused-app", 1}});

    auto run = Start({}, {{"https_proxy", proxy.Url()}});
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    const std::string log = run->Log();
    EXPECT_THAT(log, HasSubstr("Event \"CONFIG_DOWNLOAD_FAILED\" tracked"));
    EXPECT_THAT(log, HasSubstr("http response code = 0, proxy response code = 407"));
    EXPECT_FALSE(proxy.Forwarded().empty());
    EXPECT_TRUE(server.Server().RequestsTo("/config.ini").empty());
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

// A product server whose download announces far more than its size query
// did, and whose body never ends: the download is refused before its first
// byte and its part deleted; the automatic retry's disk-space check counts
// what the download announced, which no disk holds, and shows the disk-space
// sheet, whose Cancel ends the run.
TEST_F(FaultTest, LyingDownloadIsRefusedAndItsAnnouncedLengthCounted)
{
    const fs::path image = MakeProductImage(sandbox.Work(), "lying-app");
    // 1 PiB: five times this is more than the disk of any machine that runs the test.
    static constexpr std::uint64_t kAnnounced = 1ULL << 50;
    server.Server().SetHandler("/products/lying-app.img", [image](const ::Korvel::Test::Request& request) {
        if (request.method == "HEAD") {
            return ::Korvel::Test::Answer::File(image);
        }
        ::Korvel::Test::Answer endless;
        endless.endless = true;
        endless.announcedLength = kAnnounced;
        return endless;
    });
    server.ServeConfiguration(server.Configuration({{"lying-app", 1}}));

    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(server.WaitForEvent("NOT_ENOUGH_DISK_SPACE", std::chrono::seconds(30))) << run->Log();
    EXPECT_EQ(server.Events("NOT_ENOUGH_DISK_SPACE").at(0).Param("REQUIRED_BYTES"), std::to_string(5 * kAnnounced));
    // While the sheet shows, no part of the image is left.
    for (const fs::path& folder : sandbox.RunFolders()) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().extension(), ".dmg") << entry.path();
        }
    }
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("lying-app"));
    EXPECT_EQ(server.Events("PRODUCT_DOWNLOAD_ERROR").size(), 1u);
    std::size_t downloads = 0;
    for (const auto& request : server.Server().RequestsTo("/products/lying-app.img")) {
        downloads += request.method == "GET" ? 1 : 0;
    }
    EXPECT_EQ(downloads, 1u);
}

// A product whose server answers 404 with a page of its own until the
// operator puts the image in place: the page's length never becomes the
// product's size, so the first Try Again after the fix installs it.
TEST_F(FaultTest, ImagePutInPlaceAfterNotFoundInstallsAtTheFirstTryAgain)
{
    KORVEL_REQUIRE_ROOT();
    const fs::path image = MakeProductImage(sandbox.Work(), "late-app");
    auto inPlace = std::make_shared<std::atomic<bool>>(false);
    server.Server().SetHandler("/products/late-app.img", [inPlace, image](const ::Korvel::Test::Request&) {
        return *inPlace ? ::Korvel::Test::Answer::File(image) : ::Korvel::Test::Answer::Status(404, "no");
    });
    server.ServeConfiguration(server.Configuration({{"late-app", 1}}));

    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    // The first failure was retried at once; the second asks.
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(server.WaitForEvent("PRODUCT_DOWNLOAD_ERROR", std::chrono::seconds(30), 2));
    *inPlace = true;
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(Installed("late-app")) << run->Log();
    EXPECT_EQ(server.Events("PRODUCT_DOWNLOAD_ERROR").size(), 2u);
    const auto finished = server.Events("PRODUCT_DOWNLOAD_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Param("TOTAL_SIZE"), std::to_string(fs::file_size(image)));
    EXPECT_EQ(finished[0].Param("ERROR_COUNT"), "2");
}

// The files of the run folders in `temp` as a process sees them, inside its
// own mount namespace.
std::vector<fs::path> RunFilesSeenBy(int pid, const fs::path& temp)
{
    std::vector<fs::path> files;
    const fs::path seen = fs::path("/proc") / std::to_string(pid) / "root" / temp.relative_path();
    boost::system::error_code error;
    for (fs::directory_iterator folder(seen, error), end; !error && folder != end; folder.increment(error)) {
        boost::system::error_code inner;
        for (fs::directory_iterator it(folder->path(), inner); !inner && it != end; it.increment(inner)) {
            files.push_back(it->path());
        }
    }
    return files;
}

// A product whose HEAD and GET announce no length (a chunked body, as behind
// a reverse proxy) and whose body never ends, on a small temporary folder:
// the disk-space check counts nothing for it, so each attempt writes at most
// a fifth of the folder's free space, never fills it, and leaves nothing;
// the second failure shows the retry sheet.
TEST_F(FaultTest, EndlessImageOfUnknownSizeTakesAtMostAFifthOfTheFreeSpace)
{
    KORVEL_REQUIRE_TMPFS_MOUNT();
    ::Korvel::Test::Answer endless;
    endless.endless = true;
    endless.chunked = true;
    server.Server().Set("/products/endless-app.img", endless);
    server.ServeConfiguration(server.Configuration({{"endless-app", 1}}));

    auto run = Start({}, {}, true, SmallTemporaryFolder());
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log() << run->Output();
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(server.WaitForEvent("PRODUCT_DOWNLOAD_ERROR", std::chrono::seconds(30), 2));
    const std::string log = run->Log();
    // Each attempt: the bound, and the refusal of the body at it.
    const std::regex boundLine(R"(Images of unknown size are bounded by (\d+) bytes; (\d+) bytes are available)");
    std::size_t attempts = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), boundLine), end; it != end; ++it, ++attempts) {
        const std::uint64_t bound = std::stoull((*it)[1]);
        const std::uint64_t available = std::stoull((*it)[2]);
        EXPECT_GT(bound, 0u);
        EXPECT_LE(5 * bound, available);
        // The small folder's.
        EXPECT_LE(available, 2u * 1024 * 1024);
        EXPECT_THAT(log, HasSubstr("Item endless-app write error: the body is longer than " + std::to_string(bound) +
                                   " bytes"));
    }
    EXPECT_EQ(attempts, 2u) << log;
    // The folder never ran full.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("the stream took"))) << log;
    // While the sheet shows, no part of the image is left in the small folder.
    const auto files = RunFilesSeenBy(run->Pid(), sandbox.Temp());
    EXPECT_FALSE(files.empty()) << "the run folder is out of sight";
    for (const fs::path& file : files) {
        EXPECT_NE(file.extension(), ".dmg") << file;
    }
    ASSERT_TRUE(user.AnswerSheet(*sheet, 2));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(Installed("endless-app"));
    EXPECT_EQ(server.Events("PRODUCT_DOWNLOAD_ERROR").size(), 2u);
    EXPECT_TRUE(server.Events("NOT_ENOUGH_DISK_SPACE").empty());
}

// True when the process holds a socket: the installer connecting to its display.
bool HoldsASocket(int pid)
{
    boost::system::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        if (boost::starts_with(fs::read_symlink(it->path(), error).string(), "socket:")) {
            return true;
        }
    }
    return false;
}

// An X display that accepts the connection and never answers (a stopped
// server), alone or after a Wayland compositor that does the same: the
// installer waits a bounded time for each and says why it ends, and a signal
// during that wait ends it at once. No run leaves anything.
TEST_F(FaultTest, SilentDisplayEndsTheRunWithItsReasonAndLeavesNothing)
{
    XvfbDisplay silent;
    silent.Freeze();
    const ::Korvel::Test::SilentWaylandDisplay silentWayland(sandbox.Runtime());
    const std::string silentX = "the X display \"" + silent.Name() + "\" does not answer";
    struct Case {
        const char* name;
        std::vector<std::string> wrapper;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"X", {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + silent.Name()}, {silentX}},
        {"WaylandThenX",
         {"env", "WAYLAND_DISPLAY=" + silentWayland.Name(), "DISPLAY=" + silent.Name()},
         {"the Wayland display \"" + silentWayland.Name() + "\" does not answer", silentX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log folder of the case's own: the first run must write nothing there.
        const fs::path logs = sandbox.Work() / (std::string("logs-") + c.name);
        fs::create_directories(logs);
        std::vector<std::string> args = ConfigArgs();
        args.push_back("--log-path=" + logs.string());

        auto signalled = Start(args, {}, true, c.wrapper);
        ASSERT_TRUE(WaitUntil([&] { return HoldsASocket(signalled->Pid()); }, std::chrono::seconds(60),
                              std::chrono::milliseconds(10)));
        ASSERT_EQ(::kill(signalled->Pid(), SIGTERM), 0);
        auto exitCode = signalled->WaitForExit(kRunLimit);
        ASSERT_TRUE(exitCode.has_value()) << "a signal did not end the wait";
        EXPECT_EQ(*exitCode, 128 + SIGTERM) << signalled->Output();
        EXPECT_TRUE(sandbox.RunFolders().empty());
        EXPECT_TRUE(fs::is_empty(logs));

        auto waiting = Start(args, {}, true, c.wrapper);
        exitCode = waiting->WaitForExit(kRunLimit);
        ASSERT_TRUE(exitCode.has_value()) << "the wait for the display did not end";
        EXPECT_EQ(*exitCode, 1);
        EXPECT_THAT(waiting->Output(), HasSubstr("installer: no display available: " + c.reasons.front()));
        EXPECT_THAT(waiting->Output(), HasSubstr(c.reasons.back()));
        EXPECT_THAT(waiting->Output(), Not(HasSubstr("Reinstalling")));
        EXPECT_TRUE(sandbox.RunFolders().empty());
        EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
        EXPECT_TRUE(server.Server().RequestsTo("/config.ini").empty());
    }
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

// ---- the single-instance lock, whatever each run's session gives ----

// What a session gives a run: the sandbox's runtime folder or another private
// one or none (su, sudo, ssh), and a state folder from HOME or one that
// cannot be made. Every run has umask 002, as many desktop users do.
struct LockSession {
    enum class Runtime {
        Sandbox,
        Other,
        None
    };
    Runtime runtime;
    bool stateFolderUsable;
};

struct LockPairCase {
    const char* name;
    LockSession first;
    LockSession second;

    friend void PrintTo(const LockPairCase& c, std::ostream* out) { *out << c.name; }
};

class LockSessionTest : public FaultTest {
protected:
    // Starts the installer in the session.
    std::unique_ptr<InstallerRun> StartIn(const LockSession& session, const std::vector<std::string>& args = {})
    {
        Environment environment;
        std::vector<std::string> wrapper{"sh", "-c", "umask 002 && exec \"$@\"", "sh"};
        switch (session.runtime) {
        case LockSession::Runtime::Sandbox:
            break;
        case LockSession::Runtime::Other:
            fs::create_directories(OtherRuntime());
            fs::permissions(OtherRuntime(), fs::owner_all);
            environment.emplace_back("XDG_RUNTIME_DIR", OtherRuntime().string());
            break;
        case LockSession::Runtime::None:
            wrapper.insert(wrapper.begin(), {"env", "-u", "XDG_RUNTIME_DIR"});
            break;
        }
        if (!session.stateFolderUsable) {
            const fs::path file = sandbox.Work() / "a-file";
            std::ofstream(file.string()) << "a file";
            environment.emplace_back("XDG_STATE_HOME", (file / "state").string());
        }
        return Start(args.empty() ? ConfigArgs() : args, environment, true, wrapper);
    }

    fs::path OtherRuntime() const { return sandbox.Work() / "other-run"; }
};

class LockPairTest : public LockSessionTest, public ::testing::WithParamInterface<LockPairCase> {};

// Two installers of one user whose sessions share a usable place for the
// lock: the second ends at the already-running alert, the first goes on.
TEST_P(LockPairTest, SecondInstallerShowsTheAlreadyRunningAlert)
{
    server.ServeConfiguration(server.Configuration({{"twin-app", 1}}));
    auto first = StartIn(GetParam().first);
    WindowUser firstUser(*xdotool, *first);
    ASSERT_TRUE(firstUser.WaitForStartPage()) << first->Log();

    const fs::path secondLogs = sandbox.Work() / "second-logs";
    fs::create_directories(secondLogs);
    auto second =
        StartIn(GetParam().second, {"--config-url=" + server.ConfigUrl(), "--log-path=" + secondLogs.string()});
    WindowUser secondUser(*xdotool, *second);
    ASSERT_TRUE(secondUser.WaitForStartPage()) << second->Log();
    ASSERT_TRUE(second->WaitForLog("already installing", std::chrono::seconds(30))) << second->Log();
    const auto sheet = secondUser.WaitForSheet(std::chrono::seconds(30));
    ASSERT_TRUE(sheet.has_value()) << second->Log();
    ASSERT_TRUE(secondUser.AnswerSheet(*sheet, 0));
    const auto secondExit = second->WaitForExit(kRunLimit);
    ASSERT_TRUE(secondExit.has_value()) << second->Log();
    EXPECT_EQ(*secondExit, 0) << second->Output();

    EXPECT_THAT(first->Log(), ::testing::Not(HasSubstr("already installing")));
    EXPECT_TRUE(first->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LockPairTest,
    ::testing::Values(
        LockPairCase{"DesktopThenShell", {LockSession::Runtime::Sandbox, true}, {LockSession::Runtime::None, true}},
        LockPairCase{"ShellThenDesktop", {LockSession::Runtime::None, true}, {LockSession::Runtime::Sandbox, true}},
        LockPairCase{"TwoRuntimeFolders", {LockSession::Runtime::Sandbox, true}, {LockSession::Runtime::Other, true}},
        LockPairCase{"OnlyTheRuntimeFolderShared",
                     {LockSession::Runtime::Sandbox, false},
                     {LockSession::Runtime::Sandbox, true}}),
    [](const ::testing::TestParamInfo<LockPairCase>& info) { return std::string(info.param.name); });

struct LoneInstallerCase {
    const char* name;
    LockSession session;

    friend void PrintTo(const LoneInstallerCase& c, std::ostream* out) { *out << c.name; }
};

class LoneInstallerLockTest : public LockSessionTest, public ::testing::WithParamInterface<LoneInstallerCase> {};

// One installer alone, with umask 002 and no runtime folder, its state folder
// usable or not: it never shows the already-running alert.
TEST_P(LoneInstallerLockTest, NeverShowsTheAlreadyRunningAlert)
{
    server.ServeConfiguration(server.Configuration({{"lone-app", 1}}));
    auto run = StartIn(GetParam().session);
    WindowUser user(*xdotool, *run);
    // With a statistics section the alert would come before the start page.
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    EXPECT_THAT(run->Log(), ::testing::Not(HasSubstr("already installing")));
    EXPECT_TRUE(server.Events("BUNDLE_INSTALL_REPEATED_DETECTED").empty());
    if (GetParam().session.stateFolderUsable) {
        EXPECT_EQ(fs::status(sandbox.Home() / ".local/state/korvel").permissions(), fs::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, LoneInstallerLockTest,
    ::testing::Values(LoneInstallerCase{"StateFolder", {LockSession::Runtime::None, true}},
                      LoneInstallerCase{"NoUsableStateFolder", {LockSession::Runtime::None, false}}),
    [](const ::testing::TestParamInfo<LoneInstallerCase>& info) { return std::string(info.param.name); });

// A user without a mouse: keys only (and the window manager's Alt+F4).
class KeyboardOnlyTest : public FaultTest {
protected:
    KeyboardOnlyTest() { windowManager = XvfbDisplay::WindowManager::Openbox; }

    static constexpr std::chrono::seconds kStepLimit{30};

    // Presses the keys and waits for the log to hold `text` once more.
    bool PressUntilLogged(InstallerRun& run, const std::vector<std::string>& keys, const std::string& text)
    {
        const std::size_t before = run.LogCount(text);
        return xdotool->Keys(keys) && run.WaitForLog(text, kStepLimit, before + 1);
    }
};

// Keys alone open the licence and come back from it, accept it, start the
// run, answer the retry sheets (Skip, then Try Again) and the close
// confirmation (Yes), which cancels the run before any installation.
TEST_F(KeyboardOnlyTest, OpensTheLicenceComesBackStartsAnswersTheSheetsAndCancelsBeforeAnyInstallation)
{
    // Both products fail until `served` is set, and then trickle in for as
    // long as the run lasts: the run waits at the retry sheet, and then
    // downloads with no sheet up, for the close confirmation.
    auto served = std::make_shared<std::atomic<bool>>(false);
    for (const std::string id : {"first-app", "second-app"}) {
        ::Korvel::Test::Answer trickle = ::Korvel::Test::Answer::File(MakeProductImage(sandbox.Work(), id, 256 * 1024));
        trickle.trickleBytes = 64;
        trickle.trickleInterval = std::chrono::milliseconds(250);
        server.Server().SetHandler("/products/" + id + ".img", [=](const ::Korvel::Test::Request& request) {
            if (request.method == "GET" && !*served) {
                return ::Korvel::Test::Answer::Status(404);
            }
            return trickle;
        });
    }
    server.ServeConfiguration(server.Configuration({{"first-app", 1}, {"second-app", 2}}));

    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    ASSERT_TRUE(xdotool->Run({"windowactivate", "--sync", user.Window()}));

    // Tab until the language box has the keys: End there picks the last
    // language, and the window's title follows. Home picks the first, and
    // each Down the next one, down to English.
    const std::vector<WindowUser::Language> languages = WindowUser::Languages();
    bool onLanguageBox = false;
    for (int press = 0; press < 8 && !onLanguageBox; ++press) {
        ASSERT_TRUE(xdotool->Keys({"End"}));
        onLanguageBox = user.WaitForLanguage(languages.back().code, std::chrono::seconds(2));
        if (!onLanguageBox) {
            ASSERT_TRUE(xdotool->Keys({"Tab"}));
        }
    }
    ASSERT_TRUE(onLanguageBox) << run->Log();
    const auto english = std::find_if(languages.begin(), languages.end(),
                                      [](const WindowUser::Language& language) { return language.code == "en-US"; });
    ASSERT_NE(english, languages.end());
    std::vector<std::string> toEnglish{"Home"};
    toEnglish.insert(toEnglish.end(), static_cast<std::size_t>(english - languages.begin()), "Down");
    ASSERT_TRUE(xdotool->Keys(toEnglish));
    ASSERT_TRUE(user.WaitForLanguage("en-US", kStepLimit));

    // On to the licence link past the consent checkbox (Install is disabled),
    // and Return opens the licence; Shift+Tab reaches Back, the last button.
    ASSERT_TRUE(PressUntilLogged(*run, {"Tab", "Tab", "Return"}, "Event \"BUNDLE_EULA_SHOWN\" tracked")) << run->Log();
    ASSERT_TRUE(PressUntilLogged(*run, {"shift+Tab", "Return"}, "Event \"BUNDLE_EULA_HIDDEN\" tracked")) << run->Log();
    // Back on the link: the checkbox before it, and Install before that.
    ASSERT_TRUE(PressUntilLogged(*run, {"shift+Tab", "space"}, "Event \"BUNDLE_EULA_ACCEPTED\" tracked")) << run->Log();
    ASSERT_TRUE(PressUntilLogged(*run, {"shift+Tab", "Return"}, "Start button pressed")) << run->Log();

    // The retry sheet asks about the first product: Tab and Return on Skip.
    ASSERT_TRUE(run->WaitForLog("Sheet retryDialog shown", kRunLimit)) << run->Log();
    ASSERT_TRUE(PressUntilLogged(*run, {"Tab", "Return"}, "Sheet retryDialog answered 1001")) << run->Log();
    // Then about the second, which is served now: Return on Try Again, which has the focus.
    *served = true;
    ASSERT_TRUE(run->WaitForLog("Sheet retryDialog shown", kStepLimit, 2)) << run->Log();
    ASSERT_TRUE(PressUntilLogged(*run, {"Return"}, "Sheet retryDialog answered 1000")) << run->Log();
    // The close confirmation: Tab and Return on Yes.
    ASSERT_TRUE(user.AskToClose());
    ASSERT_TRUE(run->WaitForLog("Sheet closeConfirmation shown", kStepLimit)) << run->Log();
    ASSERT_TRUE(PressUntilLogged(*run, {"Tab", "Return"}, "Sheet closeConfirmation answered 1001")) << run->Log();
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);

    const auto accepted = server.Events("BUNDLE_EULA_ACCEPTED");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].Param("ACCEPTANCE_RESULT"), "YES");
    EXPECT_EQ(run->LogCount("Start button pressed"), 1u);
    EXPECT_EQ(server.Events("BUNDLE_INSTALL_CANCELLED").size(), 1u);
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_STARTED").empty());
}

} // namespace
} // namespace E2e
} // namespace Korvel
