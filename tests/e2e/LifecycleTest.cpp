// The installer's start and end as the people who run it meet them: options
// in the wrong form, no display or one that does not answer, no runtime
// folder, termination signals and a second installer of the same bundle.
// Each run ends in order: the right exit code, no crash report, no per-run
// folder left behind.

#include "E2eFixture.h"

#include "support/SilentWaylandDisplay.h"
#include "support/Waiting.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include <signal.h>

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace Korvel {
namespace E2e {
namespace {

class LifecycleTest : public E2eFixture {
protected:
    // Crash reports of this test's runs go here.
    Environment CrashReportsHere() const { return {{"KORVEL_CRASH_REPORTS_DIR", CrashReports().string()}}; }
    fs::path CrashReports() const { return sandbox.Work() / "crash-reports"; }
    // The reporter keeps an exception log there; a crash adds "crash-<time>-<pid>.txt".
    bool NoCrashReport() const
    {
        boost::system::error_code error;
        for (fs::directory_iterator it(CrashReports(), error), end; !error && it != end; it.increment(error)) {
            if (boost::starts_with(it->path().filename().string(), "crash-")) {
                return false;
            }
        }
        return true;
    }
};

// ---- options in the wrong form ----

struct MalformedOptionCase {
    const char* name;
    const char* argument;
    // What the program says about it on standard error.
    const char* message;

    friend void PrintTo(const MalformedOptionCase& c, std::ostream* out) { *out << c.name; }
};

class LifecycleOptionTest : public LifecycleTest, public ::testing::WithParamInterface<MalformedOptionCase> {};

TEST_P(LifecycleOptionTest, OptionInTheWrongFormIsIgnoredAndTheRunEndsNormally)
{
    const MalformedOptionCase& c = GetParam();
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    // Given last, so that it would replace the value of a well-formed one.
    auto run = Start({"--config-url=" + server.ConfigUrl(), "--log-path=" + sandbox.Logs().string(), c.argument},
                     CrashReportsHere(), false);
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Output() << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_THAT(run->Output(), HasSubstr(c.message));
    EXPECT_THAT(run->Log(), HasSubstr("Event \"BUNDLE_INSTALL_CANCELLED\" tracked"));
    EXPECT_THAT(run->Log(), Not(HasSubstr("bad_any_cast")));
    EXPECT_TRUE(sandbox.RunFolders().empty());
    EXPECT_TRUE(NoCrashReport());
}

INSTANTIATE_TEST_SUITE_P(
    Options, LifecycleOptionTest,
    ::testing::Values(MalformedOptionCase{"BuildNameBare", "--build-name", "option --build-name needs a value"},
                      MalformedOptionCase{"ModuleNameBare", "--module-name", "option --module-name needs a value"},
                      MalformedOptionCase{"DistribNameBare", "--distrib-name", "option --distrib-name needs a value"},
                      MalformedOptionCase{"ConfigUrlBare", "--config-url", "option --config-url needs a value"},
                      MalformedOptionCase{"ConfigFileBare", "--config-file", "option --config-file needs a value"},
                      MalformedOptionCase{"LogPathBare", "--log-path", "option --log-path needs a value"},
                      MalformedOptionCase{"AssumeContentLengthUnavailableBare", "--assume-content-length-unavailable",
                                          "option --assume-content-length-unavailable needs a value"},
                      MalformedOptionCase{"DebugWithValue", "--debug=1", "option --debug takes no value"},
                      MalformedOptionCase{"DebugInfoWithValue", "--debug-info=yes",
                                          "option --debug-info takes no value"}),
    [](const ::testing::TestParamInfo<MalformedOptionCase>& info) { return std::string(info.param.name); });

// ---- no display ----

// An X display number that nothing serves on this machine.
std::string DeadDisplay()
{
    for (int number = 4093; number > 4000; --number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
    return ":4093";
}

// The name of a Wayland display whose compositor takes the connection and
// never answers, in the sandbox's runtime folder (SilentWaylandDisplay).
const std::string kSilentWayland = "korvel-silent-wayland";

// env(1) arguments run in a mount namespace of their own in which the
// installation's Qt has no platform plugins (root and unshare needed).
std::vector<std::string> WithoutQtPlatformPlugins(const std::vector<std::string>& env)
{
    std::vector<std::string> wrapper{"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount -t tmpfs -o size=1m korvel-e2e \"" KORVEL_QT_PLATFORM_PLUGINS
                                     "\" && exec \"$0\" \"$@\""};
    wrapper.insert(wrapper.end(), env.begin(), env.end());
    return wrapper;
}

// Runs with a silent Wayland display at hand.
class LifecycleWaylandTest : public LifecycleTest {
protected:
    ::Korvel::Test::SilentWaylandDisplay silentWayland{sandbox.Runtime(), kSilentWayland};
};

struct NoDisplayCase {
    const char* name;
    // env(1) arguments that take the display away.
    std::vector<std::string> wrapper;
    const char* message;
    // The wrapper hides Qt's platform plugins in a mount namespace.
    bool mountNamespace = false;

    friend void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }
};

class LifecycleDisplayTest : public LifecycleWaylandTest, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(LifecycleDisplayTest, WithoutADisplayItSaysSoAndEndsWithOne)
{
    if (GetParam().mountNamespace) {
        KORVEL_REQUIRE_TMPFS_MOUNT();
    }
    ServeBundle({{"any-app", 1}});
    auto run = Start(ConfigArgs(), CrashReportsHere(), true, GetParam().wrapper);
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Output();
    EXPECT_EQ(*exitCode, 1) << run->Output();
    EXPECT_THAT(run->Output(), HasSubstr(GetParam().message));
    EXPECT_THAT(run->Output(), Not(HasSubstr("Reinstalling")));
    EXPECT_THAT(run->Log(), HasSubstr("Installer not started: no display available"));
    EXPECT_TRUE(NoCrashReport());
    EXPECT_TRUE(sandbox.RunFolders().empty());
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
    EXPECT_TRUE(server.Server().RequestsTo("/config.ini").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Displays, LifecycleDisplayTest,
    ::testing::Values(
        NoDisplayCase{"NoDisplayVariables",
                      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
                      "installer: no display available: DISPLAY is not set and WAYLAND_DISPLAY is not set"},
        // Its compositor answers nothing: the plugins are looked for first.
        NoDisplayCase{"WaylandOnlyWithoutItsPlugin",
                      WithoutQtPlatformPlugins({"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + kSilentWayland}),
                      "installer: no display available: this installation has no Wayland support and DISPLAY is not "
                      "set",
                      true},
        NoDisplayCase{"DeadXDisplay", {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + DeadDisplay()}, "does not answer"},
        NoDisplayCase{"WaylandWithoutCompositor",
                      {"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=korvel-no-compositor"},
                      "installer: no display available: the Wayland display \"korvel-no-compositor\" does not answer "
                      "and DISPLAY is not set"},
        NoDisplayCase{"SilentWaylandCompositor",
                      {"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + kSilentWayland},
                      "installer: no display available: the Wayland display \"korvel-silent-wayland\" does not "
                      "answer: it accepted the connection and sent nothing for 5 s and DISPLAY is not set"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

// ---- a Wayland display that does not answer beside an X display that does ----

struct UnansweredWaylandCase {
    const char* name;
    std::string waylandDisplay;

    friend void PrintTo(const UnansweredWaylandCase& c, std::ostream* out) { *out << c.name; }
};

class LifecycleUnansweredWaylandTest : public LifecycleWaylandTest,
                                       public ::testing::WithParamInterface<UnansweredWaylandCase> {};

TEST_P(LifecycleUnansweredWaylandTest, WindowOpensOnTheXDisplay)
{
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    Environment environment = CrashReportsHere();
    environment.emplace_back("WAYLAND_DISPLAY", GetParam().waylandDisplay);
    auto run = Start(ConfigArgs(), environment);
    // The window is found and answered on the X display.
    const auto exitCode = ExitThroughNoConnectionAlert(*run);
    ASSERT_TRUE(exitCode.has_value()) << run->Output() << run->Log();
    EXPECT_EQ(*exitCode, 0);
    EXPECT_THAT(run->Output(), Not(HasSubstr("Reinstalling")));
    EXPECT_TRUE(NoCrashReport());
    EXPECT_TRUE(sandbox.RunFolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Displays, LifecycleUnansweredWaylandTest,
                         ::testing::Values(UnansweredWaylandCase{"NoCompositor", "korvel-no-compositor"},
                                           UnansweredWaylandCase{"SilentCompositor", kSilentWayland}),
                         [](const ::testing::TestParamInfo<UnansweredWaylandCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- no runtime folder ----

// Qt puts its runtime files into $TMPDIR/runtime-<user> when the session has
// no runtime folder; the run leaves the temporary folder as it found it.
TEST_F(LifecycleTest, RunWithoutRuntimeFolderLeavesTheTemporaryFolderAsItFoundIt)
{
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    for (const std::vector<std::string>& wrapper : {std::vector<std::string>{"env", "-u", "XDG_RUNTIME_DIR"},
                                                    std::vector<std::string>{"env", "XDG_RUNTIME_DIR="}}) {
        SCOPED_TRACE(wrapper.back());
        auto run = Start(ConfigArgs(), CrashReportsHere(), true, wrapper);
        const auto exitCode = ExitThroughNoConnectionAlert(*run);
        ASSERT_TRUE(exitCode.has_value()) << run->Output() << run->Log();
        EXPECT_EQ(*exitCode, 0);
        std::string left;
        for (fs::directory_iterator it(sandbox.Temp()), end; it != end; ++it) {
            left += it->path().filename().string() + " ";
        }
        EXPECT_EQ(left, "");
        EXPECT_TRUE(NoCrashReport());
    }
}

TEST_F(LifecycleTest, OffscreenPlatformNeedsNoDisplay)
{
    server.Server().Set("/config.ini", ::Korvel::Test::Answer::Status(500));
    Environment environment = CrashReportsHere();
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    auto run = Start(ConfigArgs(), environment, true, {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(run->WaitForLog("Event \"NO_CONNECTION_POPUP_SHOWN\" tracked", std::chrono::seconds(60)))
        << run->Output() << run->Log();
    // Nobody can answer the alert on an offscreen window: a signal ends the run.
    ::kill(run->Pid(), SIGTERM);
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 128 + SIGTERM);
    EXPECT_TRUE(NoCrashReport());
}

// ---- termination signals ----

struct SignalCase {
    const char* name;
    int signal;

    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class LifecycleSignalTest : public LifecycleTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(LifecycleSignalTest, SignalDuringAStalledDownloadEndsTheRunInOrder)
{
    const int signal = GetParam().signal;
    // The size query is answered; the download stalls after a few bytes.
    const fs::path image = MakeProductImage(sandbox.Work(), "slow-app", 256 * 1024);
    ::Korvel::Test::Answer stalled = ::Korvel::Test::Answer::File(image);
    stalled.stallAfter = 1024;
    stalled.stallFor = std::chrono::minutes(5);
    auto downloading = std::make_shared<std::atomic<bool>>(false);
    server.Server().SetHandler("/products/slow-app.img", [=](const ::Korvel::Test::Request& request) {
        if (request.method == "GET") {
            *downloading = true;
            return stalled;
        }
        return ::Korvel::Test::Answer::File(image);
    });
    server.ServeConfiguration(server.Configuration({{"slow-app", 1}}));

    auto run = Start(ConfigArgs(), CrashReportsHere());
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    ASSERT_TRUE(run->WaitForLog("Product slow-app download started", std::chrono::seconds(60))) << run->Log();
    ASSERT_TRUE(::Korvel::Test::WaitUntil([&] { return downloading->load(); }, std::chrono::seconds(60),
                                          std::chrono::milliseconds(50)));
    // The image has begun to arrive in the per-run folder.
    ASSERT_EQ(sandbox.RunFolders().size(), 1u);

    ::kill(run->Pid(), signal);
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 128 + signal) << run->Log();

    // The same order as a confirmed close: on the main thread the exit and
    // its cancel event; meanwhile the logic loop ends, then the window's loop,
    // then the state machine is torn down; the folder is removed.
    const std::string log = run->Log();
    const std::string received = "Signal " + std::to_string(signal) + " received";
    for (const auto& chain :
         {std::vector<std::string>{received, "Exit button pressed", "Event \"BUNDLE_INSTALL_CANCELLED\" tracked"},
          std::vector<std::string>{received, "Main loop exited", "Mac application stopped",
                                   "InstallerLogic::Impl destructed"}}) {
        std::size_t at = 0;
        for (const std::string& text : chain) {
            at = log.find(text, at);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text << "\n" << log;
        }
    }
    const auto cancelled = server.Events("BUNDLE_INSTALL_CANCELLED");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].Param("DOWNLOAD_ERROR_COUNT"), "0");
    EXPECT_TRUE(server.Events("BUNDLE_INSTALL_FINISHED").empty());
    EXPECT_TRUE(sandbox.RunFolders().empty());
    EXPECT_FALSE(Installed("slow-app"));
    EXPECT_TRUE(NoCrashReport());
}

INSTANTIATE_TEST_SUITE_P(Signals, LifecycleSignalTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// ---- a second installer of the bundle ----

struct SecondInstallerCase {
    const char* name;
    bool statisticsSection;

    friend void PrintTo(const SecondInstallerCase& c, std::ostream* out) { *out << c.name; }
};

class LifecycleSecondInstallerTest : public LifecycleTest, public ::testing::WithParamInterface<SecondInstallerCase> {};

TEST_P(LifecycleSecondInstallerTest, SecondInstallerEndsAtTheAlreadyRunningAlertAndInstallsNothing)
{
    std::string config = server.Configuration({{"twin-app", 1}});
    if (!GetParam().statisticsSection) {
        const std::string section = "[Statistics]\nurl=" + server.Url("/statistics") + "\nid=e2e-key\n\n";
        ASSERT_NE(config.find(section), std::string::npos);
        boost::replace_all(config, section, "");
    }
    server.ServeConfiguration(config);
    auto first = Start();
    WindowUser firstUser(*xdotool, *first);
    ASSERT_TRUE(firstUser.WaitForStartPage()) << first->Log();

    // Same HOME, TMPDIR and runtime folder: the same single-instance lock.
    const fs::path secondLogs = sandbox.Work() / "second-logs";
    fs::create_directories(secondLogs);
    auto second = Start({"--config-url=" + server.ConfigUrl(), "--log-path=" + secondLogs.string()});
    WindowUser secondUser(*xdotool, *second);
    ASSERT_TRUE(secondUser.WaitForStartPage()) << second->Log();
    ASSERT_TRUE(second->WaitForLog("already installing", std::chrono::seconds(30))) << second->Log();
    const auto sheet = secondUser.WaitForSheet(std::chrono::seconds(30));
    ASSERT_TRUE(sheet.has_value()) << second->Log();
    EXPECT_EQ(first->Log().find("already installing"), std::string::npos);

    // Its answer ends the second installer, which never offered Install.
    ASSERT_TRUE(secondUser.AnswerSheet(*sheet, 0));
    const auto secondExit = second->WaitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(secondExit.has_value()) << second->Log();
    EXPECT_EQ(*secondExit, 0);
    EXPECT_THAT(second->Log(), Not(HasSubstr("Start button pressed")));
    for (const auto& request : server.Server().RequestsTo("/products/twin-app.img")) {
        EXPECT_NE(request.method, "GET") << "a product was downloaded";
    }
    EXPECT_FALSE(Installed("twin-app"));
    EXPECT_TRUE(first->Running());
    const std::size_t repeated = GetParam().statisticsSection ? 1 : 0;
    if (repeated > 0) {
        ASSERT_TRUE(server.WaitForEvent("BUNDLE_INSTALL_REPEATED_DETECTED", std::chrono::seconds(30)));
    }
    EXPECT_EQ(server.Events("BUNDLE_INSTALL_REPEATED_DETECTED").size(), repeated);
}

INSTANTIATE_TEST_SUITE_P(Configurations, LifecycleSecondInstallerTest,
                         ::testing::Values(SecondInstallerCase{"WithStatisticsSection", true},
                                           SecondInstallerCase{"WithoutStatisticsSection", false}),
                         [](const ::testing::TestParamInfo<SecondInstallerCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace E2e
} // namespace Korvel
