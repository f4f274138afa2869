#include "installer/DisplayCheck.h"

#include "Vek/OS/UniqueFd.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Korvel {

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

// The platforms that Qt would try, in its order: QT_QPA_PLATFORM
// ("offscreen", "wayland;xcb", "xcb:option=value"), else a desktop's.
std::vector<std::string> Platforms()
{
    std::vector<std::string> platforms;
    boost::algorithm::split(platforms, Variable("QT_QPA_PLATFORM"), [](char c) { return c == ';'; });
    for (std::string& platform : platforms) {
        platform = platform.substr(0, platform.find(':'));
    }
    platforms.erase(std::remove(platforms.begin(), platforms.end(), std::string()), platforms.end());
    if (platforms.empty()) {
        platforms = {"xcb", "wayland"};
    }
    return platforms;
}

// Whether Qt has a Wayland platform plugin to load; without one a Wayland
// session alone gives no window (Qt would abort looking for it).
bool HasWaylandPlugin()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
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
        const std::string x11 = Variable("DISPLAY");
        const std::string wayland = Variable("WAYLAND_DISPLAY");
        std::vector<std::string> reasons;
        for (const std::string& platform : Platforms()) {
            if (platform == "xcb") {
                if (x11.empty()) {
                    reasons.push_back("DISPLAY is not set");
                    continue;
                }
                std::string reason = ConnectX(x11, answerLimit, interruptFd);
                if (reason.empty()) {
                    return;
                }
                reasons.push_back(std::move(reason));
            } else if (boost::algorithm::starts_with(platform, "wayland")) {
                // Trusted when set and Qt can speak it: connecting is left to
                // the platform itself.
                if (wayland.empty()) {
                    reasons.push_back("WAYLAND_DISPLAY is not set");
                } else if (HasWaylandPlugin()) {
                    return;
                } else {
                    reasons.push_back("this installation has no Wayland support");
                }
            } else {
                // offscreen, minimal, vnc, eglfs...: no display server needed.
                return;
            }
        }
        problem = "no display available: " + boost::algorithm::join(reasons, " and ") +
                  ". The installer shows a window: start it from a graphical session.";
    }

    ~Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::string problem;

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
        return "the wait for " + name + " was interrupted";
    }

    // The connection kept open, see the class comment.
    std::shared_ptr<ConnectionAttempt> m_attempt;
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

} // namespace Korvel
