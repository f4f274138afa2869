/*
 * Starts a program with posix_spawn and follows it until waitpid has collected it. The constructor
 * prepares attributes and file actions, spawns, and stores the process id. Running polls and Wait
 * blocks; both pass the raw wait status to Collected, and ExitCode decodes it later. After
 * collection neither the waiting methods nor the destructor use the id again, because the system
 * may by then have given it to another process.
 */
#include "utils/linux/SpawnedChild.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Korvel {
namespace Util {
namespace {

// An exit status that no child gives: the child was collected elsewhere.
constexpr int kNoStatus = -1;

void Check(int result, const char* what)
{
    // The posix_spawn functions return the error number instead of setting errno, so the result
    // itself is the code of the exception.
    if (result != 0) {
        throw std::system_error(result, std::system_category(), what);
    }
}

// The strings as the null-terminated array that exec takes.
std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings) {
        // The array borrows the text of the strings, which must outlive it and stay unchanged
        // until the spawn has returned.
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Destroys the attributes on every way out of the constructor below, also when a later Check
// throws.
class SpawnAttributes {
public:
    SpawnAttributes() { Check(::posix_spawnattr_init(&m_value), "posix_spawnattr_init"); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &m_value; }

private:
    posix_spawnattr_t m_value{};
};

class FileActions {
public:
    FileActions() { Check(::posix_spawn_file_actions_init(&m_value), "posix_spawn_file_actions_init"); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_value); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_value; }

private:
    posix_spawn_file_actions_t m_value{};
};

} // namespace

SpawnedChild::SpawnedChild(const std::string& program, const std::vector<std::string>& argv, const Options& options)
{
    SpawnAttributes attributes;
    // Group 0: the child's own id.
    Check(::posix_spawnattr_setpgroup(attributes.get(), 0), "posix_spawnattr_setpgroup");
    Check(::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP), "posix_spawnattr_setflags");

    FileActions actions;
    Check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    if (options.output >= 0) {
        // File actions run in the child in the order they were added. An output of 5, say, must be
        // copied to 1 and 2 before the last action closes everything from 3 up.
        Check(::posix_spawn_file_actions_adddup2(actions.get(), options.output, STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2");
        if (options.errorsToo) {
            Check(::posix_spawn_file_actions_adddup2(actions.get(), options.output, STDERR_FILENO),
                  "posix_spawn_file_actions_adddup2");
        }
    }
    // Pipes of other children, sockets and lock files stay with this process,
    // whether or not they are marked close-on-exec.
    Check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    const std::vector<char*> arguments = Pointers(argv);
    // An environment that is given but empty yields just the closing null, so the child starts
    // with no variables; without one, environ is passed below.
    const std::vector<char*> environment = options.environment ? Pointers(*options.environment) : std::vector<char*>();
    pid_t pid = -1;
    Check(::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), arguments.data(),
                        options.environment ? environment.data() : environ),
          "posix_spawn");
    m_pid = pid;
}

SpawnedChild::~SpawnedChild()
{
    if (m_attached && !m_collected) {
        ::kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait ends; it also keeps the child from
        // staying behind as a zombie.
        Wait();
    }
}

bool SpawnedChild::Running()
{
    if (m_collected) {
        return false;
    }
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    // An interrupted call says nothing about the child, so it counts as running and the caller
    // asks again.
    if (result == 0 || (result < 0 && errno == EINTR)) {
        return true;
    }
    // Other failures, such as a child already collected elsewhere, end the tracking too, and
    // ExitCode then gives -1.
    Collected(result == m_pid ? status : kNoStatus);
    return false;
}

void SpawnedChild::Wait()
{
    if (m_collected) {
        return;
    }
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Collected(result == m_pid ? status : kNoStatus);
}

int SpawnedChild::ExitCode() const
{
    // A child that has not been collected yet gives -1 as well.
    if (!m_collected || m_status == kNoStatus) {
        return kNoStatus;
    }
    if (WIFEXITED(m_status)) {
        return WEXITSTATUS(m_status);
    }
    // A child ended by SIGKILL gives 9, the same number as one that exits with 9.
    return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : m_status;
}

void SpawnedChild::Collected(int status)
{
    m_collected = true;
    m_status = status;
}

} // namespace Util
} // namespace Korvel
