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

// Boost.Process handler that prepares a child between fork and exec for a
// program that lives on its own: the program runs in a grandchild that leads
// a session of its own. The child itself ends at once (the caller collects
// it), so the program is handed to init (or the nearest subreaper), which
// collects it when it ends: it never stays a zombie of ours. A failed exec
// still reaches the caller through Boost.Process's error pipe, which the
// grandchild inherits. The parent's other handles (pipes of other children,
// sockets, lock files) stay out of the new program. Only async-signal-safe
// calls run in the child.
//
// Children that stay ours start through SpawnedChild, without a fork.
class ChildProcessSetup : public boost::process::extend::handler {
public:
    ChildProcessSetup() : m_maxHandle(std::min(::sysconf(_SC_OPEN_MAX), 65536L)) {}

    template <typename Executor>
    void on_exec_setup(Executor& executor) const
    {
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
        // Close-on-exec rather than close: Boost.Process reports a failed
        // exec through a handle of its own that must stay open until then.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (long fd = 3; fd < m_maxHandle; ++fd) {
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            }
        }
    }

private:
    long m_maxHandle;
};

} // namespace Util
} // namespace Korvel
