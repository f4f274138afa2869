#include "installer/DisplayCheck.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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

} // namespace

class DisplayCheck::Impl {
public:
    Impl()
    {
        const std::string x11 = Variable("DISPLAY");
        const std::string wayland = Variable("WAYLAND_DISPLAY");
        std::vector<std::string> reasons;
        for (const std::string& platform : Platforms()) {
            if (platform == "xcb") {
                if (x11.empty()) {
                    reasons.push_back("DISPLAY is not set");
                } else if (ConnectX(x11)) {
                    return;
                } else {
                    reasons.push_back("the X display \"" + x11 + "\" does not answer");
                }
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

    ~Impl()
    {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    std::string problem;

private:
    // Connects the way the window will; false when nobody answers.
    bool ConnectX(const std::string& display)
    {
        int screen = 0;
        xcb_connection_t* attempt = xcb_connect(display.c_str(), &screen);
        if (xcb_connection_has_error(attempt) != 0) {
            // A failed connection is still an object to free.
            xcb_disconnect(attempt);
            return false;
        }
        connection = attempt;
        return true;
    }

    xcb_connection_t* connection = nullptr;
};

DisplayCheck::DisplayCheck() : m_impl(std::make_unique<Impl>()) {}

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
