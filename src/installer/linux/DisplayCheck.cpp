#include "installer/DisplayCheck.h"

#include "Vek/OS/UniqueFd.h"
#include "utils/Utils.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Korvel {

namespace {

// The platforms to try, in order, as QT_QPA_PLATFORM names them: the user's
// own list ("offscreen", "wayland;xcb", "xcb:option=value"), else Qt's order,
// which puts Wayland first in a Wayland session.
std::vector<std::string> Platforms(bool waylandSession)
{
    std::vector<std::string> platforms;
    boost::algorithm::split(platforms, Util::EnvironmentValue("QT_QPA_PLATFORM"), [](char c) { return c == ';'; });
    platforms.erase(std::remove(platforms.begin(), platforms.end(), std::string()), platforms.end());
    if (platforms.empty()) {
        if (waylandSession) {
            platforms = {"wayland", "xcb"};
        } else {
            platforms = {"xcb", "wayland"};
        }
    }
    return platforms;
}

// Whether Qt has a Wayland platform plugin to load, looking where Qt looks:
// without one Qt aborts on a Wayland display.
bool HasWaylandPlugin()
{
    QStringList folders;
    const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.isEmpty()) {
        folders.append(own);
    }
    for (const QString& path : QCoreApplication::libraryPaths()) {
        folders.append(path + QStringLiteral("/platforms"));
    }
    for (const QString& folder : folders) {
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) {
            return true;
        }
    }
    return false;
}

// One connection attempt, shared with the thread that makes it: a thread
// left waiting on a silent display touches nothing but this, and the last
// owner closes what it got.
struct ConnectionAttempt {
    ConnectionAttempt() = default;
    ~ConnectionAttempt()
    {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }
    ConnectionAttempt(const ConnectionAttempt&) = delete;
    ConnectionAttempt& operator=(const ConnectionAttempt&) = delete;

    // Null when the display refused; read only after joining the thread.
    xcb_connection_t* connection = nullptr;
    // Readable once the thread is done.
    Util::UniqueFd doneRead;
    Util::UniqueFd doneWrite;
};

void Connect(ConnectionAttempt& attempt, const std::string& display)
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection) != 0) {
        // A failed connection is still an object to free.
        xcb_disconnect(connection);
        connection = nullptr;
    }
    attempt.connection = connection;
    const char done = 1;
    const ssize_t written = ::write(attempt.doneWrite.get(), &done, 1);
    static_cast<void>(written);
}

enum class Wait {
    Done,
    TimedOut,
    Interrupted,
};

// Waits until `fd` is readable, at most `limit`; ends early when `interruptFd` is readable.
Wait WaitReadable(int fd, int interruptFd, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // A negative descriptor is skipped by poll.
        pollfd watched[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || watched[1].revents != 0) {
            return Wait::Interrupted;
        }
        if (watched[0].revents != 0) {
            return Wait::Done;
        }
        if (left.count() <= 0) {
            return Wait::TimedOut;
        }
    }
}

struct WaylandDisconnect {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using WaylandDisplay = std::unique_ptr<wl_display, WaylandDisconnect>;

struct WaylandCallbackDestroy {
    void operator()(wl_callback* callback) const { wl_callback_destroy(callback); }
};

// The socket of a Wayland display, found as libwayland finds it: an absolute
// name as it stands, else in the runtime folder; empty when there is none.
std::string WaylandSocketPath(const std::string& name)
{
    if (boost::algorithm::starts_with(name, "/")) {
        return name;
    }
    const std::string runtime = Util::EnvironmentValue("XDG_RUNTIME_DIR");
    return boost::algorithm::starts_with(runtime, "/") ? runtime + "/" + name : std::string();
}

// A non-blocking connection to the Unix socket at `path`; refused at once
// when nobody listens there or the listener's queue is full.
Util::UniqueFd ConnectUnixSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return {};
    }
    path.copy(address.sun_path, path.size());
    Util::UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection && ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        connection.reset();
    }
    return connection;
}

std::string Seconds(std::chrono::milliseconds duration)
{
    std::ostringstream text;
    text << static_cast<double>(duration.count()) / 1000 << " s";
    return text.str();
}

} // namespace

class DisplayCheck::Impl {
public:
    Impl(std::chrono::milliseconds answerLimit, int interruptFd)
    {
        const std::string x11 = Util::EnvironmentValue("DISPLAY");
        const std::string wayland = Util::EnvironmentValue("WAYLAND_DISPLAY");
        std::vector<std::string> reasons;
        for (const std::string& candidate : Platforms(!wayland.empty())) {
            const std::string platform = candidate.substr(0, candidate.find(':'));
            std::string reason;
            if (platform == "xcb") {
                reason = x11.empty() ? "DISPLAY is not set" : ConnectX(x11, answerLimit, interruptFd);
            } else if (boost::algorithm::starts_with(platform, "wayland")) {
                if (wayland.empty()) {
                    reason = "WAYLAND_DISPLAY is not set";
                } else if (!HasWaylandPlugin()) {
                    reason = "this installation has no Wayland support";
                } else {
                    reason = ConnectWayland(wayland, answerLimit, interruptFd);
                }
            }
            // Any other platform (offscreen, minimal, vnc, eglfs...) needs no display server.
            if (reason.empty()) {
                platformName = candidate;
                return;
            }
            reasons.push_back(std::move(reason));
            if (m_interrupted) {
                break;
            }
        }
        problem = "no display available: " + boost::algorithm::join(reasons, " and ") +
                  ". The installer shows a window: start it from a graphical session.";
    }

    ~Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::string problem;
    std::string platformName;

private:
    // Connects the way the window will, waiting at most `answerLimit` for the
    // server's answer: libxcb itself waits without end, so the connection is
    // made on a thread that is left behind when the answer does not come.
    // Gives why the display cannot be used, "" when connected.
    std::string ConnectX(const std::string& display, std::chrono::milliseconds answerLimit, int interruptFd)
    {
        const std::string name = "the X display \"" + display + "\"";
        auto attempt = std::make_shared<ConnectionAttempt>();
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return "no pipe to wait for " + name + ": " + std::strerror(errno);
        }
        attempt->doneRead.reset(ends[0]);
        attempt->doneWrite.reset(ends[1]);
        std::thread connecting;
        try {
            connecting = std::thread([attempt, display] { Connect(*attempt, display); });
        } catch (const std::system_error& e) {
            return "no thread to wait for " + name + ": " + e.what();
        }
        switch (WaitReadable(attempt->doneRead.get(), interruptFd, answerLimit)) {
        case Wait::Done:
            connecting.join();
            if (attempt->connection == nullptr) {
                return name + " does not answer";
            }
            m_attempt = std::move(attempt);
            return {};
        case Wait::TimedOut:
            connecting.detach();
            return name + " does not answer: it accepted the connection and sent nothing for " + Seconds(answerLimit);
        case Wait::Interrupted:
            break;
        }
        connecting.detach();
        m_interrupted = true;
        return "the wait for " + name + " was interrupted";
    }

    // Connects to the compositor and waits at most `answerLimit` for its
    // answer to one round trip: libwayland's own round trip waits without end.
    // Gives why the display cannot be used, "" when it answered.
    std::string ConnectWayland(const std::string& display, std::chrono::milliseconds answerLimit, int interruptFd)
    {
        const std::string name = "the Wayland display \"" + display + "\"";
        const std::string path = WaylandSocketPath(display);
        if (path.empty()) {
            return name + " cannot be found: XDG_RUNTIME_DIR is not set";
        }
        Util::UniqueFd socket = ConnectUnixSocket(path);
        if (!socket) {
            return name + " does not answer";
        }
        // Takes the socket, and closes it on failure too.
        WaylandDisplay connection(wl_display_connect_to_fd(socket.release()));
        if (connection == nullptr) {
            return "no connection to " + name + ": " + std::strerror(errno);
        }
        bool answered = false;
        static const wl_callback_listener kAnswer = {
            [](void* data, wl_callback* /*callback*/, uint32_t /*serial*/) { *static_cast<bool*>(data) = true; }};
        const std::unique_ptr<wl_callback, WaylandCallbackDestroy> roundTrip(wl_display_sync(connection.get()));
        if (roundTrip == nullptr || wl_callback_add_listener(roundTrip.get(), &kAnswer, &answered) != 0 ||
            wl_display_flush(connection.get()) < 0) {
            return name + " does not answer";
        }
        const auto end = std::chrono::steady_clock::now() + answerLimit;
        while (!answered) {
            if (wl_display_prepare_read(connection.get()) != 0) {
                // Events already read wait to be dispatched first.
                if (wl_display_dispatch_pending(connection.get()) < 0) {
                    return name + " does not answer";
                }
                continue;
            }
            const auto left =
                std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                         std::chrono::milliseconds(0));
            switch (WaitReadable(wl_display_get_fd(connection.get()), interruptFd, left)) {
            case Wait::Done:
                break;
            case Wait::TimedOut:
                wl_display_cancel_read(connection.get());
                return name + " does not answer: it accepted the connection and sent nothing for " +
                       Seconds(answerLimit);
            case Wait::Interrupted:
                wl_display_cancel_read(connection.get());
                m_interrupted = true;
                return "the wait for " + name + " was interrupted";
            }
            // A compositor that hung up or broke the protocol fails here.
            if (wl_display_read_events(connection.get()) < 0 || wl_display_dispatch_pending(connection.get()) < 0) {
                return name + " does not answer";
            }
        }
        m_wayland = std::move(connection);
        return {};
    }

    // The connection kept open, see the class comment.
    std::shared_ptr<ConnectionAttempt> m_attempt;
    WaylandDisplay m_wayland;
    // A termination signal ended a wait: no other display is tried.
    bool m_interrupted = false;
};

DisplayCheck::DisplayCheck(std::chrono::milliseconds answerLimit, int interruptFd)
    : m_impl(std::make_unique<Impl>(answerLimit, interruptFd))
{}

DisplayCheck::~DisplayCheck() = default;

bool DisplayCheck::Available() const
{
    return m_impl->problem.empty();
}

const std::string& DisplayCheck::Problem() const
{
    return m_impl->problem;
}

const std::string& DisplayCheck::Platform() const
{
    return m_impl->platformName;
}

} // namespace Korvel
