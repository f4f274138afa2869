/*
 * Checks crash reporting from two sides. Tests inside the process install the handler, track
 * exceptions and then inspect the reports folder and the reporter's memory. Tests of real crashes
 * start a helper program as a child, because a fatal signal would end the test run itself, and
 * judge it by its wait status, its standard error and the files it leaves. The fixture points
 * KORVEL_CRASH_REPORTS_DIR at a fresh path for each test, and the child finds the same folder
 * through the inherited environment. The reporter instance is shared by the whole process, so
 * exceptions and breadcrumbs from earlier tests may still be in its memory.
 */
#include "Vek/CrashHandler/CrashHandler.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedUmask.h"
#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program. RunHelper passes it to the child, which needs the
// reports folder override that the fixture has set.
extern char** environ;

namespace Korvel {
namespace CrashHandler {
namespace {

namespace fs = boost::filesystem;
using ::Korvel::Test::ReadFile;
using ::Korvel::Test::ScopedEnvironment;

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none, so
// the size can be compared with the number of logged entries.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// The members are built in the order they are declared, and each one needs the one before it: the
// root gives the reports path, which gives the value of the environment variable.
class CrashHandlerTest : public testing::Test {
protected:
    ~CrashHandlerTest() override
    {
        // Removal with an error code does not throw on a file system error, which would end the
        // process if it left a destructor. The members are still alive while this body runs, so
        // m_root is valid here.
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Gives the reports in whatever order the folder lists them, so callers may rely on the count
    // or on a single entry, not on the first being the oldest. A folder that was never made counts
    // as having no reports.
    std::vector<fs::path> CrashReports() const
    {
        std::vector<fs::path> reports;
        if (!fs::is_directory(m_reports)) {
            return reports;
        }
        for (const auto& entry : fs::directory_iterator(m_reports)) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: "crash-1000-1.txt" passes, "exceptions.log" and "other.txt" do not.
            if (entry.path().filename().string().rfind("crash-", 0) == 0) {
                reports.push_back(entry.path());
            }
        }
        return reports;
    }

    // Only a name is chosen here and nothing is created. Tests that expect no folder depend on
    // that, and the random digits keep parallel runs apart.
    const fs::path m_root = fs::temp_directory_path() / fs::unique_path("vek-crash-%%%%-%%%%-%%%%");
    const fs::path m_reports = m_root / "reports";
    const ScopedEnvironment m_reportsDir{"KORVEL_CRASH_REPORTS_DIR", m_reports.string()};
};

// Takes the sources away one at a time, from the strongest to the weakest, so each expectation
// shows which one takes over next.
TEST_F(CrashHandlerTest, ReportsFolderFollowsOverrideThenXdgStateThenHome)
{
    ::Korvel::Test::TempHome home;
    EXPECT_EQ(CrashReporter::ReportsDirectory(), m_reports.string());

    m_reportsDir.Set(std::nullopt);
    const ScopedEnvironment stateHome("XDG_STATE_HOME", "/state");
    EXPECT_EQ(CrashReporter::ReportsDirectory(), "/state/korvel/crash-reports");

    // A relative value counts as not set, so the result must be the same as with the variable
    // removed below.
    stateHome.Set("relative/state");
    EXPECT_EQ(CrashReporter::ReportsDirectory(), home.path().string() + "/.local/state/korvel/crash-reports");

    stateHome.Set(std::nullopt);
    EXPECT_EQ(CrashReporter::ReportsDirectory(), home.path().string() + "/.local/state/korvel/crash-reports");

    // No home as an absolute path: no folder, reports go to standard error.
    const ScopedEnvironment noHome("HOME", "relative/home");
    EXPECT_EQ(CrashReporter::ReportsDirectory(), "");
    noHome.Set(std::nullopt);
    EXPECT_EQ(CrashReporter::ReportsDirectory(), "");
}

// Eight threads with 100 calls each must give exactly 800 lines. Each expected text is then looked
// for once, which shows up lost, doubled and interleaved writes alike.
TEST_F(CrashHandlerTest, TrackedExceptionsFromManyThreadsEachGetOneIntactLine)
{
    Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kCalls; ++i) {
                Core::TrackException("std::runtime_error",
                                     "thread " + std::to_string(t) + " call " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    Core::RemoveCommonCrashHandler();

    const std::vector<std::string> lines = Lines(ReadFile(m_reports / "exceptions.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kCalls));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCalls; ++i) {
            const std::string expected =
                " std::runtime_error: thread " + std::to_string(t) + " call " + std::to_string(i);
            // The text must stand at the end of the line. A plain search for "thread 0 call 1"
            // would also find calls 10 to 19 and count 11 instead of 1. The size check comes first
            // because the subtraction would wrap around on a shorter line.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return line.size() >= expected.size() &&
                                               line.compare(line.size() - expected.size(), expected.size(), expected) ==
                                                   0;
                                    }),
                      1)
                << expected;
        }
    }
    // In memory only the most recent ones stay.
    const std::vector<std::string> recent = CrashReporter::Instance().Exceptions();
    EXPECT_EQ(recent.size(), CrashReporter::kExceptions);
    for (const std::string& entry : recent) {
        // Entries in memory begin directly with the type, while the lines in the log have
        // something in front of it.
        EXPECT_EQ(entry.rfind("std::runtime_error: thread ", 0), 0u) << entry;
    }
}

TEST_F(CrashHandlerTest, TrackedExceptionKeepsOneLineAndNeverThrows)
{
    Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
    // The newline inside the message must turn into a space. Together with the space already
    // before it, that gives the two spaces expected after "url =" below.
    EXPECT_NO_THROW(Core::TrackException("Empty statistics section", "url = \nline two, id = "));
    // An empty type with a message of 1,048,576 characters: the entry must be cut to about
    // kLogLineBytes, and the 100 extra bytes allowed below are for what the line holds besides the
    // cut text.
    EXPECT_NO_THROW(Core::TrackException("", std::string(1 << 20, 'x')));
    Core::RemoveCommonCrashHandler();

    EXPECT_EQ(fs::status(m_reports).permissions(), fs::owner_all) << "a folder of the user's own";
    const std::vector<std::string> lines = Lines(ReadFile(m_reports / "exceptions.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Empty statistics section: url =  line two, id = "), std::string::npos);
    EXPECT_LT(lines[1].size(), size_t{CrashReporter::kLogLineBytes + 100});
}

TEST_F(CrashHandlerTest, ReportsFolderAndTheInstallersFolderAreTheUsersAloneWhateverTheUmask)
{
    ::Korvel::Test::TempHome home;
    m_reportsDir.Set(std::nullopt);
    const ScopedEnvironment stateHome("XDG_STATE_HOME", std::nullopt);
    const fs::path installerFolder = home.path() / ".local/state/korvel";
    // Under 022 a folder made with mode 0777 would stay readable to others, and under 002 the
    // group could write to it as well. Both must still end as 0700.
    for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        // Each round has to start without the folders, or the second would only see what the first
        // one made.
        fs::remove_all(home.path() / ".local");
        {
            // The umask applies just to this block, so it covers the creation of the folders and
            // the log but not the checks that follow.
            const ::Korvel::Test::ScopedUmask umask(mask);
            Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
            Core::TrackException("std::runtime_error", "kept");
            Core::RemoveCommonCrashHandler();
        }
        for (const fs::path& folder : {installerFolder, installerFolder / "crash-reports"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(fs::status(folder).permissions(), fs::owner_all);
        }
        EXPECT_EQ(fs::status(installerFolder / "crash-reports/exceptions.log").permissions(),
                  fs::owner_read | fs::owner_write);
    }
}

TEST_F(CrashHandlerTest, NothingIsMadeForAHomeThatDoesNotExist)
{
    m_reportsDir.Set(std::nullopt);
    const ScopedEnvironment stateHome("XDG_STATE_HOME", std::nullopt);
    const ScopedEnvironment missingHome("HOME", (m_root / "missing").string());
    // With the parent in place, a single mkdir would be enough to make the missing home. That it
    // is still absent at the end therefore shows that its creation was held back, not that it
    // failed for want of a parent.
    fs::create_directories(m_root);
    Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
    Core::TrackException("std::runtime_error", "kept in memory only");
    Core::RemoveCommonCrashHandler();
    EXPECT_FALSE(fs::exists(m_root / "missing"));
}

// A reports folder others can write to (as an older run may have left it),
// with links planted in it or in its place: no run ever writes through a link.
TEST_F(CrashHandlerTest, PlantedLinksAreNeverWrittenThrough)
{
    const fs::path victimFolder = m_root / "victim";
    const fs::path victimFile = victimFolder / "file";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The first case plants the link inside a folder open to everyone, the second puts a link
    // where the folder itself should be. The lambdas run later, in the loop, once the victim
    // folder exists.
    const Case cases[] = {
        {"a link as the exceptions log",
         [&] {
             fs::create_directories(m_reports);
             fs::permissions(m_reports, fs::owner_all | fs::group_all | fs::others_all);
             fs::create_symlink(victimFile, m_reports / "exceptions.log");
         }},
        {"a link as the reports folder", [&] { fs::create_symlink(victimFolder, m_reports); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(victimFolder);
        std::ofstream(victimFile.string()) << "the victim's\n";
        c.plant();

        Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
        Core::TrackException("std::runtime_error", "never through a link");
        Core::RemoveCommonCrashHandler();

        EXPECT_EQ(ReadFile(victimFile), "the victim's\n");
        // The unchanged content rules out writing to the file through the link. The count of one
        // rules out a new log or report made beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(victimFolder), fs::directory_iterator()), 1);
        // When the reports folder is itself the link, status() would follow it and give the victim
        // folder's mode, so the check applies only to the real folder.
        if (!fs::is_symlink(m_reports)) {
            EXPECT_EQ(fs::status(m_reports).permissions(), fs::owner_all) << "left open to others";
        }
        // Clears the way for the next case: creating a symbolic link fails where a folder of that
        // name is left. A link is removed as such, without touching its target.
        fs::remove_all(m_root);
    }
}

TEST_F(CrashHandlerTest, SetupKeepsNewestReportsAndSetsLongLogAside)
{
    fs::create_directories(m_reports);
    // The times lie in the past and one second apart, so the age order is clear even on a file
    // system that stores whole seconds. Report 0 is the oldest.
    const std::time_t base = std::time(nullptr) - 100000;
    // Five more than are kept, so crash-1000 to crash-1004 must go; the checks below look at both
    // ends of that range and at the newest report.
    const size_t total = CrashReporter::kKeptReports + 5;
    for (size_t i = 0; i < total; ++i) {
        const fs::path report = m_reports / ("crash-" + std::to_string(1000 + i) + "-1.txt");
        std::ofstream(report.string()) << "report " << i;
        fs::last_write_time(report, base + static_cast<std::time_t>(i));
    }
    std::ofstream(m_reports.string() + "/other.txt") << "not ours";
    // One byte over the limit is the smallest size that must be set aside. The old log is then
    // expected whole as exceptions.log.1, and the new one holds just the line tracked after setup.
    std::ofstream(m_reports.string() + "/exceptions.log")
        << std::string(CrashReporter::kMaxExceptionsLogBytes + 1, 'x');

    Core::SetupCommonCrashHandler([] { return ClientInfo("hw-id"); }, false);
    Core::TrackException("std::runtime_error", "after the tidy-up");
    Core::RemoveCommonCrashHandler();

    const std::vector<fs::path> reports = CrashReports();
    EXPECT_EQ(reports.size(), CrashReporter::kKeptReports);
    EXPECT_FALSE(fs::exists(m_reports / "crash-1000-1.txt"));
    EXPECT_FALSE(fs::exists(m_reports / "crash-1004-1.txt"));
    EXPECT_TRUE(fs::exists(m_reports / ("crash-" + std::to_string(1000 + total - 1) + "-1.txt")));
    EXPECT_TRUE(fs::exists(m_reports / "other.txt"));
    EXPECT_EQ(fs::file_size(m_reports / "exceptions.log.1"), CrashReporter::kMaxExceptionsLogBytes + 1);
    const std::vector<std::string> lines = Lines(ReadFile(m_reports / "exceptions.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after the tidy-up"), std::string::npos);
}

TEST_F(CrashHandlerTest, WithoutHandlerTrackedExceptionsStayInMemoryOnly)
{
    // No handler is installed at this point, so the entry has to reach the shared instance without
    // any file being made. The check searches for the text, since earlier tests may have left
    // entries there.
    Core::TrackException("std::logic_error", "kept in memory only");
    EXPECT_TRUE(Contains(CrashReporter::Instance().Exceptions(), "std::logic_error: kept in memory only"));
    EXPECT_FALSE(fs::exists(m_reports));
}

// Lives in the unnamed namespace on purpose of the expected text below, which must show that
// namespace spelled out in the type's name.
struct OwnFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(TrackExceptionTest, CaughtExceptionIsReportedUnderItsDemangledRunTimeType)
{
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(std::runtime_error("failed")), "std::runtime_error: failed"},
        {std::make_exception_ptr(std::out_of_range("index")), "std::out_of_range: index"},
        {std::make_exception_ptr(OwnFailure("own")), "Korvel::CrashHandler::(anonymous namespace)::OwnFailure: own"},
    };
    // Each exception is thrown again and caught as std::exception, so the static type at the call
    // is the same in every round and the reported name can come only from the object's run-time
    // type.
    for (const auto& [raised, report] : cases) {
        SCOPED_TRACE(report);
        try {
            std::rethrow_exception(raised);
        } catch (const std::exception& caught) {
            Core::TrackException(caught);
        }
        ASSERT_FALSE(CrashReporter::Instance().Exceptions().empty());
        // The newest entry is the last one, so older entries in the shared memory do not disturb
        // the comparison.
        EXPECT_EQ(CrashReporter::Instance().Exceptions().back(), report);
    }
}

TEST_F(CrashHandlerTest, FailingClientCallbackIsHarmless)
{
    // The callback fails in two ways: it throws, or it is an empty function, which would throw
    // std::bad_function_call if called. Removing the handler in between makes the second setup a
    // real installation, as installing over an active one changes nothing.
    EXPECT_NO_THROW(Core::SetupCommonCrashHandler([]() -> ClientInfo { throw std::runtime_error("no id"); }, false));
    Core::RemoveCommonCrashHandler();
    EXPECT_NO_THROW(Core::SetupCommonCrashHandler(nullptr, false));
    Core::RemoveCommonCrashHandler();
}

TEST(SentryBreadCrumbsLogSinkTest, RecordsLinesOfChosenSeveritiesWhileAlive)
{
    {
        // The inner block ends the sink's life before the last message is logged. INFO is left out
        // of the chosen severities, so its line must be missing although the sink is alive.
        SentryBreadCrumbsLogSink sink({google::GLOG_WARNING, google::GLOG_ERROR});
        LOG(INFO) << "sink-test info line";
        LOG(WARNING) << "sink-test warning line";
        LOG(ERROR) << "sink-test error line";
    }
    LOG(ERROR) << "sink-test after the sink";

    const std::vector<std::string> crumbs = CrashReporter::Instance().Breadcrumbs();
    EXPECT_FALSE(Contains(crumbs, "sink-test info line"));
    EXPECT_TRUE(Contains(crumbs, "sink-test warning line"));
    EXPECT_TRUE(Contains(crumbs, "sink-test error line"));
    EXPECT_FALSE(Contains(crumbs, "sink-test after the sink"));
    // The line as glog formats it: severity letter, time, thread, place.
    const auto error = std::find_if(crumbs.begin(), crumbs.end(), [](const std::string& line) {
        return line.find("sink-test error line") != std::string::npos;
    });
    ASSERT_NE(error, crumbs.end());
    EXPECT_EQ(error->front(), 'E');
    EXPECT_NE(error->find("CrashHandlerTest.cpp:"), std::string::npos);
}

// The mode does double duty: it is the argument that tells the helper how to crash, and it names
// the test. The signal is the one that must end the child.
struct CrashCase {
    const char* mode;
    int signal;
    const char* signalName;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// output would be the raw bytes of the struct.
void PrintTo(const CrashCase& sample, std::ostream* out)
{
    *out << sample.mode;
}

// The status is the raw word from waitpid, to be read through WIFSIGNALED, WIFEXITED and the like.
// Its initial 0 reads as a normal exit with code 0, so a helper that never started cannot pass for
// one killed by a signal.
struct ChildResult {
    int status = 0;
    std::string stderrText;
};

// Taking the parameter through an interface lets one class serve both the tests run per crash case
// and, under its alias, the plain ones, which must not call GetParam.
class CrashingChildTest : public CrashHandlerTest, public testing::WithParamInterface<CrashCase> {
protected:
    // Runs the helper with the given mode and waits (bounded) for its end.
    ChildResult RunHelper(const std::string& mode)
    {
        // The child's standard error file is opened inside this folder, so it must exist before
        // the spawn. The reports folder is left for the child to make.
        fs::create_directories(m_root);
        const fs::path errorFile = m_root / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A file takes any amount of output with nobody reading. A pipe could fill up and block
        // the child while this process only waits for it to end.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string program = VEK_CRASH_HELPER;
        std::vector<char*> args{program.data(), const_cast<char*>(mode.c_str()), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself. The check is a non-fatal one because the
        // fatal kind cannot be used in a function that returns a value, hence the separate early
        // return.
        EXPECT_EQ(spawned, 0) << program;

        ChildResult result;
        if (spawned != 0) {
            return result;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // With WNOHANG, 0 means that the child is still running. Its process id, once it has
        // ended, or -1 on an error leaves the loop.
        while (::waitpid(pid, &result.status, WNOHANG) == 0) {
            // A child that hangs is killed and then waited for without WNOHANG, so no zombie
            // remains. Its status then shows SIGKILL, which none of the crash cases expects.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &result.status, 0);
                ADD_FAILURE() << "helper did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result.stderrText = ReadFile(errorFile);
        return result;
    }
};

TEST_P(CrashingChildTest, WritesReportAndDiesBySignal)
{
    const CrashCase& crash = GetParam();
    const ChildResult child = RunHelper(crash.mode);
    // Must come before the next check, since WTERMSIG has a meaning only for a child that a signal
    // ended. An ordinary exit, even with an error code, is a failure here.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.stderrText;
    EXPECT_EQ(WTERMSIG(child.status), crash.signal);

    const std::vector<fs::path> reports = CrashReports();
    // Fatal on a mismatch, because front() below needs at least one report.
    ASSERT_EQ(reports.size(), 1u) << child.stderrText;
    const std::vector<std::string> report = Lines(ReadFile(reports.front()));
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front(), "Korvel crash report");
    EXPECT_TRUE(Contains(report, "signal: " + std::to_string(crash.signal) + " " + crash.signalName));
    EXPECT_TRUE(Contains(report, "client: hw-test-1234"));
    EXPECT_TRUE(Contains(report, "breadcrumb before crash"));
    EXPECT_TRUE(Contains(report, "std::runtime_error: tracked before crash"));
    EXPECT_TRUE(Contains(report, "backtrace:"));
    EXPECT_NE(child.stderrText.find("Crash report written to " + reports.front().string()), std::string::npos)
        << child.stderrText;
    // The tracked exception must be in the log as well as in the report, so it is on disk
    // independently of the crash report.
    EXPECT_TRUE(Contains(Lines(ReadFile(m_reports / "exceptions.log")), "std::runtime_error: tracked before crash"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashingChildTest,
                         testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV"}, CrashCase{"abort", SIGABRT, "SIGABRT"},
                                         CrashCase{"bus", SIGBUS, "SIGBUS"}, CrashCase{"fpe", SIGFPE, "SIGFPE"},
                                         CrashCase{"ill", SIGILL, "SIGILL"},
                                         CrashCase{"stack-overflow", SIGSEGV, "SIGSEGV"},
                                         CrashCase{"thread-segv", SIGSEGV, "SIGSEGV"}),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             // Test names may hold only letters, digits and underscores, so
                             // "stack-overflow" becomes "stack_overflow".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

using CrashChainTest = CrashingChildTest;

TEST_F(CrashChainTest, PreviousHandlerRunsAfterTheReport)
{
    const ChildResult child = RunHelper("chained");
    // Here the child exits with code 42 instead of dying by the signal, so the handler that was
    // there before has been given control. The single report shows that the crash was still
    // recorded.
    ASSERT_TRUE(WIFEXITED(child.status)) << child.stderrText;
    EXPECT_EQ(WEXITSTATUS(child.status), 42);
    EXPECT_EQ(CrashReports().size(), 1u);
    EXPECT_NE(child.stderrText.find("previous handler ran"), std::string::npos);
}

TEST_F(CrashChainTest, RemovedHandlerWritesNoReport)
{
    const ChildResult child = RunHelper("removed");
    // The crash still has to end the child by SIGSEGV: after removal the signal takes its normal
    // effect and is not swallowed.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.stderrText;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_TRUE(CrashReports().empty());
}

} // namespace
} // namespace CrashHandler
} // namespace Korvel
