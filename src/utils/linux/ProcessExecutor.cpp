#include "utils/IProcessExecutor.h"

#include "Vek/CrashHandler/CrashHandler.h"
#include "Vek/OS/UniqueFd.h"
#include "utils/KorvelPlist.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/UserFiles.h"
#include "utils/Utils.h"
#include "utils/linux/ChildProcessSetup.h"
#include "utils/linux/SearchPath.h"
#include "utils/linux/SpawnedChild.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/exception.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/property_tree/ptree.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;

using Mode = IProcessExecutorObserver::Mode;
using ProcessState = IProcessExecutorObserver::ProcessState;

// The launcher script is a POSIX shell script, run by the shell directly
// (no search of PATH, no command line for a shell to interpret).
const char* const kLauncherProgram = "/bin/sh";
const char* const kLauncherScript = "adminRightsLauncher.scpt";
const char* const kInstallScript = "install.sh";
// Tells the launcher how long the installation may run; the launcher enforces
// it on the privileged side, where this process cannot send signals.
const char* const kTimeLimitVariable = "KORVEL_INSTALL_TIME_LIMIT";
// The launcher's two exit codes for "no administrator rights": pkexec's own
// (126: the prompt was dismissed; 127: refused, or no prompt could be
// shown). The launcher never passes these on from the installation itself.
constexpr int kRightsRefused = 126;
constexpr int kRightsNotAsked = 127;
const char* const kEnvironmentSection = "Mac_Environment";
// How long a stopped installation may take to put things back after SIGTERM
// before it is killed; and how long a killed one may take to go.
constexpr std::chrono::seconds kStopGrace{5};
constexpr std::chrono::seconds kKillWait{1};
// Without a process descriptor (an old kernel), the end is checked this often.
constexpr std::chrono::milliseconds kFallbackCheck{100};

const char* const kInstallEnvPlist = "install_env";

// Empty when the user has no home folder: the plist is then neither written nor removed.
fs::path InstallEnvPlist()
{
    return Util::UserFilePath(Util::UserFile::KorvelPlist, kInstallEnvPlist);
}

void ClearInstallEnv()
{
    const fs::path plist = InstallEnvPlist();
    if (plist.empty()) {
        return;
    }
    boost::system::error_code ignored;
    fs::remove(plist, ignored);
}

// Removes a left-over installation environment at start and at exit.
struct EnvPreservationGuard {
    EnvPreservationGuard() { ClearInstallEnv(); }
    ~EnvPreservationGuard() { ClearInstallEnv(); }
};
const EnvPreservationGuard g_envPreservationGuard;

std::string CommandLineText(const std::vector<std::string>& argv)
{
    std::string text = "Creating process from command line '";
    for (const auto& argument : argv) {
        text += argument + "' '";
    }
    return text + "'";
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) {
        text << file.rdbuf();
    }
    return text.str();
}

// Appends the [Mac_Environment] pairs of the configuration copy to the
// arguments and writes them into the installation-environment plist.
void AddInstallEnvironment(std::vector<std::string>& argv)
{
    const std::string configFile = StrictSetting<std::string>(Settings::ConfigFile);
    if (configFile.empty()) {
        return;
    }
    std::istringstream text(ReadWholeFile(configFile));
    boost::property_tree::ptree tree;
    Util::ReadIni(text, tree);

    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& section : tree) {
        if (section.first != kEnvironmentSection) {
            continue;
        }
        for (const auto& entry : section.second) {
            const std::string value = entry.second.get_value<std::string>();
            argv.push_back(entry.first);
            argv.push_back(value);
            values.emplace_back(entry.first, value);
        }
    }
    if (InstallEnvPlist().empty()) {
        LOG(INFO) << "No home folder (HOME unset or not absolute): the installation environment goes to the "
                     "script on its command line only, not into a plist";
        return;
    }
    // Written before the script that reads it starts; every product of a
    // bundle has the same values, so only the first one writes.
    try {
        Util::WriteKorvelPlist(kInstallEnvPlist, values);
    } catch (const std::exception&) {
        // Values that cannot be written stop the installation; an empty plist is a courtesy.
        if (!values.empty()) {
            throw;
        }
    }
}

// Variables to set in a child's environment, over this process's.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

// This process's environment with the changes made, as "NAME=value" entries.
std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto changed = std::find_if(changes.begin(), changes.end(), [&](const auto& change) {
            return text.size() > change.first.size() && text.compare(0, change.first.size(), change.first) == 0 &&
                   text[change.first.size()] == '=';
        });
        if (changed == changes.end()) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

class ProcessExecutor;

// One child process and the thread that watches it. Once the waiting task
// runs, only that task touches the child and its output; other threads ask
// it to stop through Stop().
class Process {
public:
    Process(ProcessExecutor& runner, std::uint64_t id, Mode mode, std::string name, std::chrono::seconds timeLimit);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Creates the child; a failure is logged and leaves the record without one.
    void Start(const fs::path& program, const std::vector<std::string>& argv, const EnvironmentChanges& environment);
    void StartWaiting();
    // Asks the waiting task to stop the child and every process it started
    // (nothing happens to a detached child) and to report at once. Any thread.
    void Stop();

private:
    enum class Event {
        Ended,
        StopAsked,
        TimeUp
    };

    void Wait();
    ProcessState WatchInstallation();
    // Blocks until the child ends, the deadline passes or (when `stoppable`)
    // Stop() is called, logging the output as it arrives.
    Event WaitFor(std::chrono::steady_clock::time_point deadline, bool stoppable);
    // Ends the child and its process group: SIGTERM first, so that the
    // installation script can put things back, then SIGKILL. False when the
    // child cannot be stopped: it runs with rights this process lacks.
    bool StopChild();
    ProcessState Finished();
    void ReadOutput(bool last);
    void LogPiece(const std::string& piece) const;

    ProcessExecutor& m_runner;
    const std::uint64_t m_id;
    const Mode m_mode;
    const std::string m_name;
    const std::chrono::seconds m_timeLimit;

    bp::pipe m_output;
    bool m_started = false;
    // The installation's launcher; a started program is not kept.
    std::optional<Util::SpawnedChild> m_child;
    std::string m_unfinishedPiece;
    // Readable once the child has ended; empty when the kernel offers none.
    std::optional<Util::UniqueFd> m_childEnded;
    // Written by Stop(); wakes the waiting task.
    Util::UniqueFd m_stopAsked{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::future<void> m_waiting;
};

class ProcessExecutor : public IProcessExecutor {
public:
    ProcessExecutor(IProcessExecutorObserver& observer, ProcessExecutorOptions options);
    ~ProcessExecutor() override;

    void Execute(Mode mode, const std::string& name, const fs::path& path,
                 const std::vector<std::string>& args) override;
    void DoMainThreadWork() override;

    // Called by a record's waiting thread.
    void ReportStarted(Mode mode, const std::string& name) { m_observer.OnProcessStarted(mode, name); }
    void QueueFinished(std::uint64_t recordId, Mode mode, const std::string& name, ProcessState state);

private:
    struct Finished {
        std::uint64_t recordId;
        Mode mode;
        std::string name;
        ProcessState state;
    };

    fs::path ResourcesPath() const;

    IProcessExecutorObserver& m_observer;
    const ProcessExecutorOptions m_options;
    // Keyed per Execute: several start items may share one name.
    std::map<std::uint64_t, std::unique_ptr<Process>> m_records;
    std::uint64_t m_lastRecordId = 0;

    std::mutex m_finishedLock; // guards m_finished only
    std::condition_variable m_finishedQueued;
    std::list<Finished> m_finished;
};

// ---- Process ----

Process::Process(ProcessExecutor& runner, std::uint64_t id, Mode mode, std::string name, std::chrono::seconds timeLimit)
    : m_runner(runner), m_id(id), m_mode(mode), m_name(std::move(name)), m_timeLimit(timeLimit)
{
    if (m_stopAsked.get() < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd failed");
    }
    // Neither end may leak into children that other threads start meanwhile;
    // the child's copy on its standard output and error is made by dup2,
    // which clears the flag.
    ::fcntl(m_output.native_source(), F_SETFD, FD_CLOEXEC);
    ::fcntl(m_output.native_sink(), F_SETFD, FD_CLOEXEC);
    ::fcntl(m_output.native_source(), F_SETFL, ::fcntl(m_output.native_source(), F_GETFL) | O_NONBLOCK);
}

Process::~Process()
{
    Stop();
    if (m_waiting.valid()) {
        m_waiting.wait();
    } else if (m_child) {
        // No waiting task was made: the child goes with the record.
        ::kill(-m_child->Id(), SIGKILL);
    }
    // The child, unless the waiting task left it to itself, is collected as it goes.
}

void Process::Start(const fs::path& program, const std::vector<std::string>& argv,
                    const EnvironmentChanges& environment)
{
    try {
        if (m_mode == Mode::Launch) {
            // A started product lives on its own: new session, no output to
            // us, not our child. The child that hands it over ends at once.
            const std::vector<std::string> args(argv.begin() + 1, argv.end());
            bp::environment changed = boost::this_process::environment();
            for (const auto& [name, value] : environment) {
                // set(), not operator[] or find(): Boost 1.74's look-up reads
                // past the end of shorter entries.
                changed.set(name, value);
            }
            bp::child child(bp::exe = program.string(), bp::args = args, bp::std_in<bp::null, bp::std_out> bp::null,
                            bp::std_err > bp::null, changed, Util::ChildProcessSetup());
            std::error_code ignored;
            child.wait(ignored);
        } else {
            // The child gets the pipe's writing end; this process keeps the reading end only.
            const Util::UniqueFd sink(m_output.native_sink());
            m_output.assign_sink(-1);
            Util::SpawnedChild::Options options;
            options.output = sink.get();
            options.errorsToo = true;
            options.environment = ChangedEnvironment(environment);
            m_child.emplace(program.string(), argv, options);
            const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_child->Id(), 0));
            if (pidFd >= 0) {
                m_childEnded.emplace(pidFd);
            } else {
                LOG(INFO) << "No process descriptor for " << m_name << " (" << std::strerror(errno)
                          << "); its end is checked every " << kFallbackCheck.count() << " ms";
            }
        }
        m_started = true;
    } catch (const std::system_error& error) {
        // Boost.Process's process_error is a system_error too.
        const std::string code =
            std::string(error.code().category().name()) + ":" + std::to_string(error.code().value());
        LOG(INFO) << "Creating process failed, system error " << code << " meaning " << error.code().message();
        Core::TrackException(Core::ExceptionTypeName(error), code);
        m_child.reset();
    }
}

void Process::StartWaiting()
{
    m_waiting = std::async(std::launch::async, [this] { Wait(); });
}

void Process::Stop()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the task.
    [[maybe_unused]] const ssize_t written = ::write(m_stopAsked.get(), &one, sizeof(one));
}

void Process::Wait()
{
    ProcessState state = ProcessState::UnknownError;
    if (!m_started) {
        // Nothing was started: the finish alone tells of the failure.
        LOG(INFO) << "Failed to start installer";
    } else {
        try {
            m_runner.ReportStarted(m_mode, m_name);
        } catch (const std::exception& error) {
            LOG(INFO) << "Start report of process " << m_name << " failed: " << error.what();
        } catch (...) {
            LOG(INFO) << "Start report of process " << m_name << " failed";
        }
        if (m_mode == Mode::Launch) {
            LOG(INFO) << "Application detached";
            state = ProcessState::Success;
        } else {
            state = WatchInstallation();
        }
    }
    m_runner.QueueFinished(m_id, m_mode, m_name, state);
}

ProcessState Process::WatchInstallation()
{
    const Event event = WaitFor(std::chrono::steady_clock::now() + m_timeLimit, true);
    if (event == Event::Ended) {
        return Finished();
    }
    const bool stopped = StopChild();
    // What the installation printed last tells where it stuck.
    ReadOutput(true);
    if (!stopped) {
        LOG(INFO) << m_name << ": the installation runs with administrator rights and cannot be stopped from here; "
                  << "it goes on until it ends or reaches its own time limit of " << m_timeLimit.count() << " s";
        return ProcessState::UnknownError;
    }
    if (event == Event::TimeUp) {
        LOG(INFO) << m_name << ": process interrupted by timeout";
        return ProcessState::UnknownError;
    }
    return Finished();
}

Process::Event Process::WaitFor(std::chrono::steady_clock::time_point deadline, bool stoppable)
{
    bool outputOpen = true;
    for (;;) {
        if (!m_childEnded && !m_child->Running()) {
            return Event::Ended;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return Event::TimeUp;
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        if (!m_childEnded) {
            wait = std::min(wait, kFallbackCheck);
        }
        pollfd watched[] = {
            {m_childEnded ? m_childEnded->get() : -1, POLLIN, 0},
            {outputOpen ? m_output.native_source() : -1, POLLIN, 0},
            {stoppable ? m_stopAsked.get() : -1, POLLIN, 0},
        };
        const int ready = ::poll(
            watched, 3,
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), std::numeric_limits<int>::max())));
        if (ready < 0 && errno != EINTR) {
            LOG(INFO) << m_name << ": waiting for the process failed: " << std::strerror(errno);
            return Event::TimeUp;
        }
        if (ready <= 0) {
            continue;
        }
        if (watched[1].revents != 0) {
            ReadOutput(false);
            // Closed by every writer: nothing more will come.
            outputOpen = (watched[1].revents & POLLIN) != 0;
        }
        if (watched[0].revents != 0) {
            return Event::Ended;
        }
        if (watched[2].revents != 0) {
            return Event::StopAsked;
        }
    }
}

bool Process::StopChild()
{
    if (!m_child->Running()) {
        return true;
    }
    const pid_t pid = m_child->Id();
    // A child that changed to another user (pkexec) is out of reach; so is
    // the rest of its group.
    if (::kill(pid, 0) != 0 && errno == EPERM) {
        m_child->Detach();
        return false;
    }
    // The whole group: the launcher's own children hold the output pipe too.
    ::kill(-pid, SIGTERM);
    if (WaitFor(std::chrono::steady_clock::now() + kStopGrace, false) == Event::Ended) {
        return true;
    }
    ::kill(-pid, SIGKILL);
    if (WaitFor(std::chrono::steady_clock::now() + kKillWait, false) == Event::Ended) {
        return true;
    }
    m_child->Detach();
    return false;
}

ProcessState Process::Finished()
{
    m_child->Wait();
    ReadOutput(true);
    const int code = m_child->ExitCode();
    LOG(INFO) << m_name << ": process finished with exit code = " << code << ", exit state = " << (code != 0 ? 1 : 0);
    if (code == 0) {
        return ProcessState::Success;
    }
    if (code == kRightsRefused || code == kRightsNotAsked) {
        LOG(INFO) << m_name << ": administrator rights were refused (the prompt was dismissed, denied or could not "
                  << "be shown); the installation did not run";
        return ProcessState::InstallerPreparationCancelled;
    }
    return ProcessState::UnknownError;
}

// Takes what has arrived in the pipe without waiting and logs every piece
// that ends in a carriage return; the last call logs the rest too.
void Process::ReadOutput(bool last)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(m_output.native_source(), buffer, sizeof(buffer));
        if (count > 0) {
            m_unfinishedPiece.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break; // end of output, nothing more for now, or an error
    }
    std::size_t begin = 0;
    for (std::size_t end = m_unfinishedPiece.find('\r'); end != std::string::npos;
         end = m_unfinishedPiece.find('\r', begin)) {
        LogPiece(m_unfinishedPiece.substr(begin, end - begin));
        begin = end + 1;
    }
    m_unfinishedPiece.erase(0, begin);
    if (last && !m_unfinishedPiece.empty()) {
        LogPiece(m_unfinishedPiece);
        m_unfinishedPiece.clear();
    }
}

void Process::LogPiece(const std::string& piece) const
{
    LOG(INFO) << "process " << m_name << " wrote output:\n" << piece;
}

// ---- ProcessExecutor ----

ProcessExecutor::ProcessExecutor(IProcessExecutorObserver& observer, ProcessExecutorOptions options)
    : m_observer(observer), m_options(std::move(options))
{}

ProcessExecutor::~ProcessExecutor()
{
    for (auto& record : m_records) {
        record.second->Stop();
    }
    while (!m_records.empty()) {
        {
            std::unique_lock<std::mutex> lock(m_finishedLock);
            m_finishedQueued.wait(lock, [this] { return !m_finished.empty(); });
        }
        try {
            DoMainThreadWork();
        } catch (const std::exception& error) {
            LOG(INFO) << "Finish report failed while the process runner closes: " << error.what();
        }
    }
    try {
        ClearInstallEnv();
    } catch (...) {
        // Removal is best effort.
    }
}

fs::path ProcessExecutor::ResourcesPath() const
{
    return m_options.resourcesPath.empty() ? Util::GetResourcesPath() : m_options.resourcesPath;
}

void ProcessExecutor::Execute(Mode mode, const std::string& name, const fs::path& path,
                              const std::vector<std::string>& args)
{
    fs::path program;
    std::vector<std::string> argv;
    // No child searches a relative folder of PATH.
    EnvironmentChanges environment{{"PATH", Util::ChildSearchPath()}};
    bool creatable = true;
    if (mode == Mode::Launch) {
        // <installation folder>/<product id>/<product id>, with the start item's arguments.
        program = path / name / name;
        argv.push_back(program.string());
        argv.insert(argv.end(), args.begin(), args.end());
        if (!Util::IsSafePathComponent(name)) {
            LOG(INFO) << "Refusing to start a program named '" << name << "': not a plain file name";
            creatable = false;
        }
    } else {
        // The product id goes to the script as an argument of its own: the
        // image must hold exactly that product's folder.
        const fs::path scripts = ResourcesPath() / "resources" / "scripts";
        program = kLauncherProgram;
        argv = {kLauncherProgram, (scripts / kLauncherScript).string(), (scripts / kInstallScript).string(),
                path.string(),    path.parent_path().string(),          name};
        AddInstallEnvironment(argv);
        if (!Util::IsSafePathComponent(name)) {
            LOG(INFO) << "Refusing to install a product named '" << name << "': not a plain folder name";
            creatable = false;
        }
        environment.emplace_back(kTimeLimitVariable, std::to_string(m_options.timeLimit.count()));
    }

    auto record = std::make_unique<Process>(*this, ++m_lastRecordId, mode, name, m_options.timeLimit);
    LOG(INFO) << CommandLineText(argv);
    if (creatable) {
        record->Start(program, argv, environment);
    }
    record->StartWaiting();
    m_records.emplace(m_lastRecordId, std::move(record));
}

void ProcessExecutor::QueueFinished(std::uint64_t recordId, Mode mode, const std::string& name, ProcessState state)
{
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        m_finished.push_back({recordId, mode, name, state});
    }
    m_finishedQueued.notify_all();
    if (m_options.workQueued) {
        m_options.workQueued();
    }
}

void ProcessExecutor::DoMainThreadWork()
{
    std::list<Finished> taken;
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        taken.swap(m_finished);
    }
    while (!taken.empty()) {
        const Finished finished = std::move(taken.front());
        taken.pop_front();
        m_records.erase(finished.recordId);
        try {
            m_observer.OnProcessFinished(finished.mode, finished.name, finished.state);
        } catch (...) {
            // The reports not yet delivered wait for the next call.
            std::lock_guard<std::mutex> lock(m_finishedLock);
            m_finished.splice(m_finished.begin(), taken);
            throw;
        }
    }
}

} // namespace

std::unique_ptr<IProcessExecutor> GetProcessExecutor(IProcessExecutorObserver& observer, ProcessExecutorOptions options)
{
    return std::make_unique<ProcessExecutor>(observer, std::move(options));
}

} // namespace Korvel
