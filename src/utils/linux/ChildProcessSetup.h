#pragma once

#include <boost/process/extend.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Korvel {
namespace Util {

// Boost.Process handler that prepares a child between fork and exec:
// puts it into a process group of its own, so that stopping it reaches every
// process it starts, or detaches it, and keeps the parent's other handles
// (pipes of other children, sockets, lock files) out of the new program.
// Only async-signal-safe calls run in the child.
class ChildProcessSetup : public boost::process::extend::handler {
public:
    enum class Grouping {
        ProcessGroup,
        // The program runs in a grandchild that leads a session of its own.
        // The child itself ends at once (the caller collects it), so the
        // program is handed to init (or the nearest subreaper), which
        // collects it when it ends: it never stays a zombie of ours. A failed
        // exec still reaches the caller through Boost.Process's error pipe,
        // which the grandchild inherits.
        DetachedSession
    };

    explicit ChildProcessSetup(Grouping grouping) : m_grouping(grouping), m_maxHandle(std::min(::sysconf(_SC_OPEN_MAX), 65536L)) {}

    template <typename Executor>
    void on_exec_setup(Executor& executor) const
    {
        if (m_grouping == Grouping::DetachedSession) {
            // _Fork, not fork: no atfork handlers in a child of a threaded process.
            const pid_t program = ::_Fork();
            if (program < 0) {
                executor.set_error(std::error_code(errno, std::system_category()), "fork failed");
                ::_exit(EXIT_FAILURE);
            }
            if (program > 0) {
                ::_exit(EXIT_SUCCESS);
            }
            ::setsid();
        } else {
            ::setpgid(0, 0);
        }
        // Close-on-exec rather than close: Boost.Process reports a failed
        // exec through a handle of its own that must stay open until then.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (long fd = 3; fd < m_maxHandle; ++fd) {
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            }
        }
    }

private:
    Grouping m_grouping;
    long m_maxHandle;
};

} // namespace Util
} // namespace Korvel
