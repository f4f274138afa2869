#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// A child program started with posix_spawn. A fork of the installer copies
// the page tables of its tens of megabytes (milliseconds, then copy-on-write
// faults for every thread that writes meanwhile); posix_spawn lends the
// child the parent's memory until the program runs. The program leads a
// process group of its own (stopping the group reaches everything it
// starts), reads its input from /dev/null and inherits none of the parent's
// other handles.
class SpawnedChild {
public:
    struct Options {
        // Where standard output goes (standard error too with `errorsToo`);
        // -1 keeps the parent's.
        int output = -1;
        bool errorsToo = false;
        // "NAME=value" entries; none gives the parent's environment.
        std::optional<std::vector<std::string>> environment;
    };

    // Throws std::system_error when the program cannot be started.
    SpawnedChild(const std::string& program, const std::vector<std::string>& argv, const Options& options);
    // A child that is neither collected nor detached is killed and collected.
    ~SpawnedChild();
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    pid_t Id() const { return m_pid; }
    // Collects the child if it has ended; false once it has (or cannot be asked).
    bool Running();
    // Blocks until the child has ended and collects it.
    void Wait();
    // The exit code, or the number of the signal that ended the child.
    int ExitCode() const;
    // Leaves the child to itself: it is neither killed nor collected here.
    void Detach() { m_attached = false; }

private:
    void Collected(int status);

    pid_t m_pid = -1;
    bool m_attached = true;
    bool m_collected = false;
    int m_status = 0;
};

} // namespace Util
} // namespace Korvel
