/*
 * Runs the process executor with real child processes, where small shell scripts stand in for the
 * installation launcher and the products. A test calls Execute, waits until the runner's
 * workQueued callback has counted the expected finish reports, and then calls DoMainThreadWork,
 * which hands them to the observer on the test's own thread. Start reports arrive on another
 * thread, so the observer guards its records with a mutex. Destroying the runner is part of the
 * behaviour under test: it stops a running installation, reports it and removes the environment
 * plist, while launched products live on.
 */
#include "RunnerTestSupport.h"

#include "Vek/CrashHandler/CrashHandler.h"
#include "Vek/CrashHandler/CrashReporter.h"
#include "Vek/OS/PlistDictionary.h"
#include "support/ClearedSettings.h"
#include "support/TempHome.h"
#include "support/Waiting.h"
#include "utils/IProcessExecutor.h"
#include "utils/Settings.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Mode = IProcessExecutorObserver::Mode;
using ProcessState = IProcessExecutorObserver::ProcessState;
using support::LogCapture;
using support::WaitUntil;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One call to the observer. The thread is kept because the tests check where a report was
// delivered as well as what it said.
struct Report {
    Mode mode;
    std::string name;
    ProcessState state;
    std::thread::id thread;
};

// Stores the reports in order of arrival. The getters return copies made under the lock, so a test
// can look through them while the runner is still reporting.
class RecordingObserver : public IProcessExecutorObserver {
public:
    void OnProcessStarted(Mode mode, const std::string& name) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // No result exists at the start, so Undefined fills the state.
            m_started.push_back({mode, name, ProcessState::Undefined, std::this_thread::get_id()});
        }
        // Thrown after the record is stored and the lock released, so a refused start still shows
        // up in Started().
        if (throwOnStart) {
            throw std::runtime_error("observer refuses the start");
        }
    }

    void OnProcessFinished(Mode mode, const std::string& name, ProcessState state) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished.push_back({mode, name, state, std::this_thread::get_id()});
    }

    std::vector<Report> Started() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_started;
    }

    std::vector<Report> Finished() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished;
    }

    // Set on the test's thread and read on the one that reports the start, hence atomic.
    std::atomic<bool> throwOnStart{false};

private:
    mutable std::mutex m_lock;
    std::vector<Report> m_started;
    std::vector<Report> m_finished;
};

// Relative to HOME. The installation environment is written here for the launcher to read.
const char* const kInstallEnv = "Library/Preferences/com.korvel.install_env.plist";

// Gives a test its own home, resources and work folders. A runner created in a test body is
// destroyed before these members, which matters because it holds a reference to m_observer and a
// callback that uses m_queued.
class ProcessExecutorTest : public ::testing::Test {
protected:
    // The launcher is left out here: a test that runs an installation writes one with the
    // behaviour it needs.
    void SetUp() override { support::WriteScript(Scripts() / "install.sh", "exit 0"); }

    fs::path Scripts() const { return m_resources.Path() / "resources" / "scripts"; }
    // In spite of the ending this is a shell script here; the runner starts it with /bin/sh.
    fs::path Launcher() const { return Scripts() / "adminRightsLauncher.scpt"; }
    fs::path Work() const { return m_work.Path(); }
    // The image is not created. The launchers in these tests never open it; what counts is that
    // its path and its parent folder are passed on.
    fs::path Image() const { return Work() / "downloads" / "prod.img"; }

    void WriteLauncher(const std::string& body) { support::WriteScript(Launcher(), body); }

    std::unique_ptr<IProcessExecutor> MakeRunner(std::chrono::seconds timeLimit = 600s)
    {
        ProcessExecutorOptions options;
        options.timeLimit = timeLimit;
        options.resourcesPath = m_resources.Path();
        // May be called from a runner thread, so the counter is atomic.
        options.workQueued = [this] { ++m_queued; };
        return GetProcessExecutor(m_observer, options);
    }

    // Waits until the runner has queued that many finish reports in all, then delivers them.
    void Deliver(IProcessExecutor& runner, int queuedInAll)
    {
        // The count runs over the whole test and does not go down on delivery: a second report
        // needs queuedInAll = 2, even from a new runner. A failed ASSERT leaves this helper only,
        // and the calling test goes on.
        ASSERT_TRUE(WaitUntil([&] { return m_queued >= queuedInAll; })) << "no finish report queued";
        runner.DoMainThreadWork();
    }

    // One installation from start to its delivered finish.
    ProcessState Install(std::chrono::seconds timeLimit = 600s)
    {
        auto runner = MakeRunner(timeLimit);
        // An installation does not pass these arguments on; the test of the launcher's argument
        // list would show "--ignored" if it did.
        runner->Execute(Mode::Install, "prod", Image(), {"--ignored"});
        Deliver(*runner, 1);
        const auto finished = m_observer.Finished();
        // The list is empty when Deliver gave up waiting; Undefined then fails the caller's
        // comparison instead of back() reading from an empty vector.
        return finished.empty() ? ProcessState::Undefined : finished.back().state;
    }

    support::ClearedSettings m_settings{Settings::ConfigFile};
    ::Korvel::Test::TempHome m_home;
    support::ScratchFolder m_resources;
    support::ScratchFolder m_work;
    LogCapture m_log;
    RecordingObserver m_observer;
    std::atomic<int> m_queued{0};
};

TEST_F(ProcessExecutorTest, ChildEndingAtOnceIsReportedSuccessOnTheDeliveringThread)
{
    WriteLauncher("echo installed; exit 0");

    EXPECT_EQ(Install(), ProcessState::Success);

    const auto started = m_observer.Started();
    const auto finished = m_observer.Finished();
    // The counts are asserted first, since the lines below index element 0.
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(started[0].mode, Mode::Install);
    EXPECT_EQ(started[0].name, "prod");
    // The start comes from a thread of the runner, while the finish below comes on the thread that
    // called DoMainThreadWork.
    EXPECT_NE(started[0].thread, std::this_thread::get_id());
    EXPECT_EQ(finished[0].mode, Mode::Install);
    EXPECT_EQ(finished[0].name, "prod");
    EXPECT_EQ(finished[0].thread, std::this_thread::get_id());

    const auto lines = m_log.Lines();
    const auto commandLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // Compared by its beginning, because the rest holds scratch paths that change from run to
        // run.
        return line.rfind("Creating process from command line", 0) == 0;
    });
    // glog drops the line's own final line feed.
    const auto output = std::find(lines.begin(), lines.end(), "process prod wrote output:\ninstalled");
    const auto end = std::find(lines.begin(), lines.end(), "prod: process finished with exit code = 0, exit state = 0");
    ASSERT_NE(commandLine, lines.end());
    ASSERT_NE(output, lines.end());
    ASSERT_NE(end, lines.end());
    // Iterators into the same vector, so less-than means logged earlier: command line, then
    // output, then exit.
    EXPECT_LT(commandLine, output);
    EXPECT_LT(output, end);
}

// The launcher's body, the state to be reported and a log line that has to appear.
struct ExitCase {
    const char* launcher;
    ProcessState state;
    const char* line;
};

TEST_F(ProcessExecutorTest, ExitCodesDecideTheState)
{
    // A child ended by a signal is reported with the bare signal number, 15 for TERM, not the
    // shell's 128 + 15. The cases 125 and 128 lie on either side of 126 and 127 and show that just
    // those two count as refused rights.
    const ExitCase cases[] = {
        {"exit 0", ProcessState::Success, "prod: process finished with exit code = 0, exit state = 0"},
        {"exit 3", ProcessState::UnknownError, "prod: process finished with exit code = 3, exit state = 1"},
        {"kill -TERM $$", ProcessState::UnknownError, "prod: process finished with exit code = 15, exit state = 1"},
        // The launcher's "no administrator rights": pkexec's prompt dismissed, or refused or not shown.
        {"exit 126", ProcessState::InstallerPreparationCancelled, "prod: administrator rights were refused"},
        {"exit 127", ProcessState::InstallerPreparationCancelled, "prod: administrator rights were refused"},
        {"exit 125", ProcessState::UnknownError, "prod: process finished with exit code = 125, exit state = 1"},
        {"exit 128", ProcessState::UnknownError, "prod: process finished with exit code = 128, exit state = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        WriteLauncher(c.launcher);
        // A fresh capture for each case, so that a line from an earlier case cannot satisfy the
        // checks.
        LogCapture log;
        // Without the reset, the count left by the previous case would end the wait in Deliver at
        // once, possibly before the new report is queued.
        m_queued = 0;
        EXPECT_EQ(Install(), c.state);
        EXPECT_TRUE(support::LogContains(log, c.line));
        // Checked in both directions: the refusal line appears for the cancelled cases and stays
        // away for the others.
        EXPECT_EQ(support::LogContains(log, "administrator rights were refused"),
                  c.state == ProcessState::InstallerPreparationCancelled);
    }
}

TEST_F(ProcessExecutorTest, OutputIsLoggedInPiecesEndingAtCarriageReturns)
{
    // A carriage return ends a piece and a line feed does not: "one\ntwo\n" is one piece. Two
    // returns in a row give an empty piece, a return at the very end adds none, and text after the
    // last return counts as a piece when the output closes. A child that prints nothing logs
    // nothing.
    struct Case {
        const char* launcher;
        std::vector<std::string> pieces;
    };
    // A piece is logged as "process prod wrote output:", a line feed and the
    // piece (glog drops one final line feed of a line).
    const Case cases[] = {
        {R"(printf 'a\rb\rc')", {"a", "b", "c"}},
        {R"(printf 'one\ntwo\n')", {"one\ntwo"}},
        {R"(printf 'x\r\ry\r')", {"x", "", "y"}},
        {R"(printf 'first\r'; sleep 1; printf 'second')", {"first", "second"}},
        {"true", {}},
    };
    const std::string prefix = "process prod wrote output:";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        WriteLauncher(c.launcher);
        LogCapture log;
        m_queued = 0;
        EXPECT_EQ(Install(), ProcessState::Success);
        std::vector<std::string> pieces;
        for (const auto& line : support::LogLinesStartingWith(log, prefix)) {
            // The prefix has 26 characters, so substr(27) also skips the line feed after it. For
            // an empty piece glog drops that line feed, the line is as long as the prefix, and the
            // piece is taken as "".
            pieces.push_back(line.size() > prefix.size() ? line.substr(prefix.size() + 1) : "");
        }
        EXPECT_EQ(pieces, c.pieces);
    }
}

TEST_F(ProcessExecutorTest, WithoutConfigurationTheLauncherGetsTheScriptImageFolderAndProductId)
{
    // Arguments are recorded with a NUL after each, the one byte an argument cannot contain, so
    // spaces and line feeds in them survive. $0 adds the launcher's own path in front.
    WriteLauncher("printf '%s\\0' \"$0\" \"$@\" > '" + (Work() / "args").string() + "'");

    EXPECT_EQ(Install(), ProcessState::Success);

    EXPECT_THAT(support::ReadArguments(Work() / "args"),
                ElementsAre(Launcher().string(), (Scripts() / "install.sh").string(), Image().string(),
                            Image().parent_path().string(), "prod"));
    // The logged line quotes each argument and ends in a further '' that is not among the
    // arguments read back above.
    EXPECT_TRUE(support::LogContains(m_log, "Creating process from command line '/bin/sh' '" + Launcher().string() +
                                                "' '" + (Scripts() / "install.sh").string() + "' '" + Image().string() +
                                                "' '" + Image().parent_path().string() + "' 'prod' ''"));
    // With no configuration file set there is no environment to hand over, and no plist is made.
    EXPECT_FALSE(fs::exists(m_home.path() / kInstallEnv));
}

TEST_F(ProcessExecutorTest, ChildrenSearchOnlyTheAbsoluteFoldersOfPath)
{
    const fs::path folder = Work() / "Applications";
    const fs::path marker = Work() / "product-path";
    WriteLauncher("echo \"$PATH\" > '" + (Work() / "launcher-path").string() + "'");
    support::WriteScript(folder / "prod" / "prod", "echo \"$PATH\" > '" + marker.string() + "'");
    // An empty entry in PATH means the current folder, just as a relative one depends on it. The
    // first, third and last entries therefore go, which leaves /usr/bin:/bin.
    const support::ScopedEnvironment path("PATH", ":/usr/bin:relative:/bin:");

    EXPECT_EQ(Install(), ProcessState::Success);
    auto runner = MakeRunner();
    runner->Execute(Mode::Launch, "prod", folder, {});
    // Two, because the installation above has already counted one.
    Deliver(*runner, 2);

    EXPECT_EQ(support::ReadFile(Work() / "launcher-path"), "/usr/bin:/bin\n");
    // A launch is reported once the program has started, so its script may still be running. The
    // wait is for content, since the shell creates the file before echo fills it.
    ASSERT_TRUE(WaitUntil([&] { return !support::ReadFile(marker).empty(); }));
    EXPECT_EQ(support::ReadFile(marker), "/usr/bin:/bin\n");
}

TEST_F(ProcessExecutorTest, EnvironmentSectionsReachTheLauncherInFileOrderAndThePlist)
{
    // Section names are matched with their case: both [Mac_Environment] sections count and give
    // A=1, B=2, A=3, while [Other] and [mac_environment] are passed over.
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\n"
                                              "A=1\n"
                                              "[Other]\n"
                                              "X=9\n"
                                              "[mac_environment]\n"
                                              "Z=0\n"
                                              "[Mac_Environment]\n"
                                              "B=2\n"
                                              "A=3\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());
    const fs::path seen = Work() / "seen.plist";
    // Copies the plist while the launcher runs, which shows what an installation would find there.
    WriteLauncher("printf '%s\\0' \"$@\" > '" + (Work() / "args").string() + "'\n" + "cp \"$HOME/" + kInstallEnv +
                  "\" '" + seen.string() + "'");

    // Not done through Install(), whose runner is gone when it returns: the plist has to be looked
    // at both before and after the runner's end.
    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    Deliver(*runner, 1);

    ASSERT_EQ(m_observer.Finished().back().state, ProcessState::Success);
    const auto args = support::ReadArguments(Work() / "args");
    // Four fixed arguments (script, image, folder, product id) and three name and value pairs make
    // ten. The repeated A is passed twice, in file order.
    ASSERT_EQ(args.size(), 10u);
    EXPECT_THAT(std::vector<std::string>(args.begin() + 4, args.end()), ElementsAre("A", "1", "B", "2", "A", "3"));
    // The plist was complete when the launcher started: the later value wins.
    auto plist = Util::OpenPlistDictionary(seen);
    EXPECT_EQ(plist->GetString("A"), "3");
    EXPECT_EQ(plist->GetString("B"), "2");
    // A key that is not in the plist reads as an empty string.
    EXPECT_EQ(plist->GetString("X"), "");
    EXPECT_EQ(plist->GetString("Z"), "");

    EXPECT_TRUE(fs::exists(m_home.path() / kInstallEnv));
    // The plist outlasts the installation and goes with the runner.
    runner.reset();
    EXPECT_FALSE(fs::exists(m_home.path() / kInstallEnv));
}

TEST_F(ProcessExecutorTest, WithoutHomeTheEnvironmentGoesOnTheCommandLineOnlyAndNothingIsLeft)
{
    // The account's home is where the plist went without HOME; nothing that
    // removes it by HOME ever found it there.
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const fs::path accountPlist = fs::path(account->pw_dir) / kInstallEnv;
    // With a plist already there, the test could not tell its own leftovers from the user's file,
    // so it does not run.
    if (fs::exists(accountPlist)) {
        GTEST_SKIP() << accountPlist << " exists before the test";
    }
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\nA=1\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());
    const fs::path seen = Work() / "seen";
    // The launcher itself looks for the plist, which also catches one that is written and removed
    // again before the test can check.
    WriteLauncher("printf '%s\\0' \"$@\" > '" + (Work() / "args").string() + "'\n" + "if [ -e '" +
                  accountPlist.string() + "' ]; then touch '" + seen.string() + "'; fi");
    // In force before the runner exists, so the runner finds HOME unset from the beginning.
    const support::ScopedEnvironment noHome("HOME", std::nullopt);

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    Deliver(*runner, 1);

    ASSERT_EQ(m_observer.Finished().back().state, ProcessState::Success);
    const auto args = support::ReadArguments(Work() / "args");
    EXPECT_THAT(std::vector<std::string>(args.begin() + 4, args.end()), ElementsAre("A", "1"));
    EXPECT_FALSE(fs::exists(seen)) << "written under the account's home";
    EXPECT_TRUE(support::LogContains(m_log, "the installation environment goes to the script on its command line "
                                            "only, not into a plist"));
    runner.reset();
    EXPECT_FALSE(fs::exists(accountPlist));
    // The temporary home stays empty as well, so the plist was not written to the earlier value of
    // HOME either.
    EXPECT_TRUE(fs::is_empty(m_home.path()));
}

TEST_F(ProcessExecutorTest, UnreadableConfigurationStillWritesAnEmptyPlist)
{
    // A file that is named but missing differs from none being set: the launcher gets the four
    // fixed arguments without pairs, yet a plist is written.
    Settings::Set(Settings::ConfigFile, (Work() / "missing.ini").string());
    WriteLauncher("printf '%s\\0' \"$@\" > '" + (Work() / "args").string() + "'");

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    Deliver(*runner, 1);

    EXPECT_EQ(support::ReadArguments(Work() / "args").size(), 4u);
    EXPECT_TRUE(fs::exists(m_home.path() / kInstallEnv));
}

TEST_F(ProcessExecutorTest, TimeLimitStopsTheWholeProcessTree)
{
    const fs::path pidFile = Work() / "grandchild.pid";
    // The background sleep is a grandchild of the runner, and wait keeps the launcher alive beside
    // it. Stopping the launcher alone would leave the sleep running for 300 seconds. The limit
    // also reaches the script, in seconds, through its environment.
    WriteLauncher("echo \"$KORVEL_INSTALL_TIME_LIMIT\" > '" + (Work() / "limit").string() + "'\n" +
                  "sleep 300 &\necho $! > '" + pidFile.string() + "'\nwait");

    EXPECT_EQ(Install(1s), ProcessState::UnknownError);

    EXPECT_TRUE(support::LogContains(m_log, "prod: process interrupted by timeout"));
    EXPECT_EQ(support::ReadFile(Work() / "limit"), "1\n");
    const pid_t grandchild = support::ReadPid(pidFile);
    // Asserted before use, because an unread or half-written file would not give a valid process
    // id.
    ASSERT_GT(grandchild, 0);
    // Waited for, as the end of a grandchild is not tied to the moment the runner reports the
    // timeout.
    EXPECT_TRUE(WaitUntil([&] { return support::ProcessGone(grandchild); }));
}

TEST_F(ProcessExecutorTest, WhatTheInstallationPrintedBeforeTheTimeLimitIsLogged)
{
    // The second line ends in a line feed, so it is still an unfinished piece when the time runs
    // out. It has to be logged all the same, and before the timeout line.
    WriteLauncher("printf 'install.sh: signature verified\\r'\n"
                  "printf 'install.sh: unpacking demo\\n'\n"
                  "exec sleep 300");

    EXPECT_EQ(Install(1s), ProcessState::UnknownError);

    const auto lines = m_log.Lines();
    const auto last = std::find(lines.begin(), lines.end(), "process prod wrote output:\ninstall.sh: unpacking demo");
    const auto timeUp = std::find(lines.begin(), lines.end(), "prod: process interrupted by timeout");
    ASSERT_NE(last, lines.end()) << "the last line printed before the time limit is lost";
    ASSERT_NE(timeUp, lines.end());
    EXPECT_LT(last, timeUp);
    EXPECT_TRUE(support::LogContains(m_log, "process prod wrote output:\ninstall.sh: signature verified"));
}

TEST_F(ProcessExecutorTest, SilentChildIsStillWatched)
{
    // Output open and silent: the watch goes on checking the time and ends it.
    WriteLauncher("exec sleep 300");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Install(2s), ProcessState::UnknownError);
    // 60 s leaves a slow machine plenty of room above the 2 s limit and is still far below the
    // child's 300 s, so waiting for the child to end by itself would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(support::LogContains(m_log, "prod: process interrupted by timeout"));
}

TEST_F(ProcessExecutorTest, DestroyingTheRunnerStopsTheInstallationAndReportsIt)
{
    const fs::path pidFile = Work() / "grandchild.pid";
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\nA=1\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());
    // Written under another name and then renamed: a rename is atomic, so once pidFile exists its
    // content is complete.
    WriteLauncher("sleep 300 &\necho $! > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() + ".tmp' '" +
                  pidFile.string() + "'\nwait");

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile); }));
    const pid_t grandchild = support::ReadPid(pidFile);
    ASSERT_TRUE(fs::exists(m_home.path() / kInstallEnv));

    // The test does not call DoMainThreadWork: the destructor itself delivers the finish, on the
    // thread that destroys the runner.
    runner.reset();

    const auto finished = m_observer.Finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].state, ProcessState::UnknownError);
    EXPECT_EQ(finished[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(WaitUntil([&] { return support::ProcessGone(grandchild); }));
    EXPECT_FALSE(fs::exists(m_home.path() / kInstallEnv));
}

TEST_F(ProcessExecutorTest, StoppedInstallationGetsToCleanUpFirst)
{
    const fs::path ready = Work() / "ready";
    const fs::path cleaned = Work() / "cleaned";
    // The ready file is touched after the trap is set, so the stop cannot come too early. The
    // sleep runs in the background because a shell handles a trap at once during wait, but only
    // after a foreground command has ended.
    WriteLauncher("trap 'echo done > \"" + cleaned.string() + "\"; exit 130' TERM\n" + "touch '" + ready.string() +
                  "'\nsleep 300 &\nwait");

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
    runner.reset();

    // Read without waiting: the destructor has to give the script time to clean up before it
    // returns.
    EXPECT_EQ(support::ReadFile(cleaned), "done\n");
    ASSERT_EQ(m_observer.Finished().size(), 1u);
    EXPECT_EQ(m_observer.Finished()[0].state, ProcessState::UnknownError);
    // 130 is the trap's own exit code. A child ended directly by TERM would have shown 15.
    EXPECT_TRUE(support::LogContains(m_log, "prod: process finished with exit code = 130, exit state = 1"));
}

TEST_F(ProcessExecutorTest, InstallationThatIgnoresTheStopIsKilled)
{
    const fs::path pidFile = Work() / "pid";
    // An ignored signal stays ignored across exec, so the sleep does not react to TERM either.
    // exec also keeps the process id, so the number written is that of the sleep.
    WriteLauncher("trap '' TERM\necho $$ > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() + ".tmp' '" +
                  pidFile.string() + "'\nexec sleep 300");

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile); }));
    const pid_t child = support::ReadPid(pidFile);
    runner.reset();

    // No waiting here: after TERM has had no effect, the child must have been killed and be gone
    // by the time the destructor returns.
    EXPECT_TRUE(support::ProcessGone(child));
    ASSERT_EQ(m_observer.Finished().size(), 1u);
    EXPECT_EQ(m_observer.Finished()[0].state, ProcessState::UnknownError);
}

// Gives up this process's rights as root while it lives (the saved id stays,
// so they come back): like an installer whose installation runs through
// pkexec, it can then not signal its own root child.
class WithoutRootRights {
public:
    // Real and effective id change and the saved id stays 0, which is what allows the way back.
    // glibc applies the change to every thread of the process, so the runner's threads lose the
    // rights too.
    WithoutRootRights() : m_dropped(::setresuid(kNobody, kNobody, 0) == 0) {}
    ~WithoutRootRights()
    {
        if (m_dropped) {
            // Undone only if the drop worked. The result is stored because a destructor has no one
            // to report it to.
            [[maybe_unused]] const int restored = ::setresuid(0, 0, 0);
        }
    }
    // A copy would give the rights back a second time, at the end of its own life.
    WithoutRootRights(const WithoutRootRights&) = delete;
    WithoutRootRights& operator=(const WithoutRootRights&) = delete;
    // Lets a test stop when the drop failed, since the runner could then still signal the child
    // and the case would not arise.
    bool Dropped() const { return m_dropped; }

private:
    static constexpr uid_t kNobody = 65534;
    bool m_dropped;
};

TEST_F(ProcessExecutorTest, InstallationThatCannotBeStoppedGoesOnAndTheRunnerEnds)
{
    // A child started by an ordinary user can be signalled by that same user, so the refusal can
    // only be brought about from root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the child runs as root, the runner then without those rights";
    }
    const fs::path pidFile = Work() / "pid";
    WriteLauncher("echo $$ > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() + ".tmp' '" + pidFile.string() +
                  "'\nexec sleep 300");
    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile); }));
    const pid_t child = support::ReadPid(pidFile);

    {
        // Ends with this block, so the rights are back when the test stops the child below.
        const WithoutRootRights unprivileged;
        ASSERT_TRUE(unprivileged.Dropped());
        runner.reset();
    }

    ASSERT_EQ(m_observer.Finished().size(), 1u);
    EXPECT_EQ(m_observer.Finished()[0].state, ProcessState::UnknownError);
    // The 600 s are MakeRunner's default limit. The destructor must give up waiting and say so,
    // not block until the child ends.
    EXPECT_TRUE(support::LogContains(m_log, "prod: the installation runs with administrator rights and cannot be "
                                            "stopped from here; it goes on until it ends or reaches its own time "
                                            "limit of 600 s"));
    // The sleep has to be still running. It remains a child of this process, so the test kills and
    // collects it itself.
    EXPECT_FALSE(support::ProcessGone(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(ProcessExecutorTest, LaunchRunsDetachedWithItsArgumentsAndOutlivesTheRunner)
{
    const fs::path folder = Work() / "Applications";
    const fs::path marker = Work() / "marker";
    // Inside $(...) the name $$ is still the script's own process, so the link read is the
    // script's standard output and not the pipe of the substitution. The marker comes a second
    // later, to outlast the runner.
    support::WriteScript(folder / "prod" / "prod",
                         "printf '%s\\0' \"$@\" > '" + (Work() / "args").string() + "'\n" + "echo $$ > '" +
                             (Work() / "pid").string() + "'\n" + "out=$(readlink /proc/$$/fd/1); echo \"$out\" > '" +
                             (Work() / "stdout").string() + "'\n" + "sleep 1\necho done > '" + marker.string() + "'");

    auto runner = MakeRunner();
    runner->Execute(Mode::Launch, "prod", folder, {"--first", "two words"});
    Deliver(*runner, 1);
    ASSERT_EQ(m_observer.Finished().size(), 1u);
    EXPECT_EQ(m_observer.Finished()[0].state, ProcessState::Success);
    EXPECT_EQ(m_observer.Finished()[0].mode, Mode::Launch);
    EXPECT_TRUE(support::LogContains(m_log, "Application detached"));
    // Destroyed while the script is normally still in its sleep; the marker can then appear only
    // if the product was left running.
    runner.reset();

    ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
    EXPECT_THAT(support::ReadArguments(Work() / "args"), ElementsAre("--first", "two words"));
    // The product is not connected to the runner's output, so nothing it prints can depend on the
    // runner being there to read it.
    EXPECT_EQ(support::ReadFile(Work() / "stdout"), "/dev/null\n");
    const pid_t pid = support::ReadPid(Work() / "pid");
    EXPECT_EQ(::getsid(pid), pid) << "a started product leads a session of its own";
}

TEST_F(ProcessExecutorTest, LaunchedProgramThatEndsIsNotLeftAZombieOfTheRunner)
{
    const fs::path folder = Work() / "Applications";
    const fs::path pidFile = Work() / "pid";
    support::WriteScript(folder / "prod" / "prod", "echo $$ > '" + pidFile.string() + ".tmp'\nmv '" + pidFile.string() +
                                                       ".tmp' '" + pidFile.string() + "'");

    auto runner = MakeRunner();
    runner->Execute(Mode::Launch, "prod", folder, {});
    Deliver(*runner, 1);
    ASSERT_EQ(m_observer.Finished().size(), 1u);
    EXPECT_EQ(m_observer.Finished()[0].state, ProcessState::Success);

    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pidFile); }));
    const pid_t pid = support::ReadPid(pidFile);
    // The runner is kept alive up to this point, because a zombie exists only as long as its
    // parent lives without collecting it.
    ASSERT_TRUE(WaitUntil([&] { return support::ProcessGone(pid); }));
    // Ended while the runner lives on: whoever collects it, it is not us.
    EXPECT_FALSE(support::ZombieChildOfThisProcess(pid));
}

TEST_F(ProcessExecutorTest, ProgramThatCannotStartIsReportedAsFailureWithoutAStart)
{
    const fs::path folder = Work() / "Applications";
    support::WriteFile(folder / "plain" / "plain", "#!/bin/sh\nexit 0\n"); // not executable
    struct Case {
        Mode mode;
        std::string name;
        const char* line;
        const char* report; // the crash report, nullptr when there is none
    };
    // The codes are errno values: 2 for "ghost", which does not exist, and 13 for "plain", which
    // lacks the execute permission. The name with "../" is refused before a process is created, so
    // it leaves no crash report.
    const Case cases[] = {
        {Mode::Launch, "ghost", "Creating process failed, system error ", "boost::process::process_error: system:2"},
        {Mode::Launch, "plain", "Creating process failed, system error ", "boost::process::process_error: system:13"},
        {Mode::Install, "../prod", "Refusing to install a product named '../prod'", nullptr},
    };
    auto runner = MakeRunner();
    int queued = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Puts a known entry last in the crash reports. If the case adds none, the last entry is
        // still this one, such as "marker: ../prod".
        Core::TrackException("marker", c.name);
        runner->Execute(c.mode, c.name, c.mode == Mode::Launch ? folder : Image(), {});
        // One runner serves all cases, so the total to wait for grows from 1 to 3.
        Deliver(*runner, ++queued);

        ASSERT_EQ(m_observer.Finished().size(), static_cast<std::size_t>(queued));
        EXPECT_EQ(m_observer.Finished().back().state, ProcessState::UnknownError);
        EXPECT_TRUE(support::LogContains(log, c.line));
        EXPECT_TRUE(support::LogContains(log, "Failed to start installer"));
        // Nothing started, so nothing is reported as started.
        EXPECT_TRUE(m_observer.Started().empty());
        EXPECT_EQ(CrashHandler::CrashReporter::Instance().Exceptions().back(),
                  c.report != nullptr ? c.report : "marker: " + c.name);
    }
}

TEST_F(ProcessExecutorTest, LaunchNameThatLeavesTheFolderIsRefused)
{
    // A program that a "../" name would reach.
    support::WriteScript(Work() / "x", "touch '" + (Work() / "escaped").string() + "'");
    // Besides the step upwards these are the folder itself, its parent, an empty name and a name
    // with a NUL inside. The length 3 keeps that NUL in the string, where a system call would see
    // only "x".
    const std::string names[] = {"../x", ".", "..", "", std::string("x\0y", 3)};
    auto runner = MakeRunner();
    int queued = 0;
    for (const auto& name : names) {
        runner->Execute(Mode::Launch, name, Work() / "Applications", {});
        Deliver(*runner, ++queued);
        EXPECT_EQ(m_observer.Finished().back().state, ProcessState::UnknownError);
    }
    // Checked after all names have been tried, so none of them may have run the outside program.
    EXPECT_FALSE(fs::exists(Work() / "escaped"));
}

TEST_F(ProcessExecutorTest, RecordsOfTheSameNameAreKeptApart)
{
    const fs::path folder = Work() / "Applications";
    support::WriteScript(folder / "prod" / "prod", "exit 0");
    // Keeps the installation running while both launches are made, so that the runner holds
    // several records named "prod" at the same time.
    WriteLauncher("sleep 1");

    auto runner = MakeRunner();
    runner->Execute(Mode::Install, "prod", Image(), {});
    runner->Execute(Mode::Launch, "prod", folder, {});
    runner->Execute(Mode::Launch, "prod", folder, {"--second"});
    // Delivered in two rounds: reports handed over in the first must not come again in the second,
    // and the later one must not be lost.
    Deliver(*runner, 2);
    Deliver(*runner, 3);

    std::vector<std::pair<Mode, ProcessState>> reports;
    for (const auto& report : m_observer.Finished()) {
        reports.emplace_back(report.mode, report.state);
    }
    // The order is left open, because it depends on which child is reported first.
    EXPECT_THAT(reports, ::testing::UnorderedElementsAre(std::make_pair(Mode::Install, ProcessState::Success),
                                                         std::make_pair(Mode::Launch, ProcessState::Success),
                                                         std::make_pair(Mode::Launch, ProcessState::Success)));
}

TEST_F(ProcessExecutorTest, DeliveringAnEmptyQueueCallsNobody)
{
    auto runner = MakeRunner();
    // Called with nothing queued, it has to return without waiting and without a report.
    runner->DoMainThreadWork();
    EXPECT_TRUE(m_observer.Started().empty());
    EXPECT_TRUE(m_observer.Finished().empty());
}

TEST_F(ProcessExecutorTest, FailingStartReportDoesNotStopTheWatch)
{
    m_observer.throwOnStart = true;
    WriteLauncher("exit 0");

    // The exception is caught and its text logged, while the child is watched to its end and the
    // finish is still delivered.
    EXPECT_EQ(Install(), ProcessState::Success);
    EXPECT_TRUE(support::LogContains(m_log, "observer refuses the start"));
}

TEST_F(ProcessExecutorTest, ConfigurationOfAnotherTypeLeavesExecuteWithoutReports)
{
    // The setting is expected to hold a string; a number makes the cast throw on the caller's
    // thread, inside Execute.
    Settings::Set(Settings::ConfigFile, 42);
    auto runner = MakeRunner();

    EXPECT_THROW(runner->Execute(Mode::Install, "prod", Image(), {}), std::bad_any_cast);
    // Nothing was started or recorded before the exception, so the destructor has no installation
    // to report either.
    runner.reset();
    EXPECT_TRUE(m_observer.Started().empty());
    EXPECT_TRUE(m_observer.Finished().empty());
}

} // namespace
} // namespace Korvel
