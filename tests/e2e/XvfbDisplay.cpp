#include "XvfbDisplay.h"

#include "Xdotool.h"
#include "XvfbOptions.h"
#include "support/Waiting.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/prctl.h>

namespace bp = boost::process;

namespace Korvel {
namespace E2e {
namespace {

// The distribution's own configuration, so that a user's ~/.config/openbox
// cannot change what the tests see.
constexpr const char* kOpenboxConfig = "/etc/xdg/openbox/rc.xml";
constexpr std::chrono::seconds kWindowManagerStartLimit{20};
constexpr int kWindowManagerAttempts = 3;
constexpr std::chrono::seconds kStopLimit{5};

// A helper process goes with the test process, also when that one crashes.
auto EndWithTheTest()
{
    return bp::extend::on_exec_setup = [](auto&) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
}

// SIGTERM first: Xvfb then removes its socket and lock file in /tmp. A
// frozen (SIGSTOP'd) server would leave SIGTERM pending until it is killed,
// so it is woken first.
void Stop(bp::child& child)
{
    std::error_code ignored;
    if (!child.valid()) {
        return;
    }
    if (child.running(ignored)) {
        ::kill(child.id(), SIGCONT);
        ::kill(child.id(), SIGTERM);
        Test::WaitUntil([&] { return !child.running(ignored); }, kStopLimit, std::chrono::milliseconds(10));
    }
    if (child.running(ignored)) {
        child.terminate(ignored);
    }
    child.wait(ignored);
}

} // namespace

bool XvfbDisplay::ToolsAvailable()
{
    return !bp::search_path("Xvfb").empty() && !bp::search_path("xdotool").empty();
}

bool XvfbDisplay::Available(WindowManager windowManager)
{
    switch (windowManager) {
    case WindowManager::None:
        return true;
    case WindowManager::Openbox:
        return !bp::search_path("openbox").empty();
    }
    return false;
}

XvfbDisplay& XvfbDisplay::Shared(WindowManager windowManager)
{
    if (windowManager == WindowManager::Openbox) {
        static XvfbDisplay withOpenbox(WindowManager::Openbox);
        return withOpenbox;
    }
    static XvfbDisplay bare;
    return bare;
}

XvfbDisplay::XvfbDisplay(WindowManager windowManager)
{
    // -displayfd picks a free display number and writes it to standard
    // output once the server accepts clients; the other options are the
    // demo's too.
    bp::ipstream number;
    m_server = bp::child(bp::search_path("Xvfb"), "-displayfd", "1", bp::args(Driver::XvfbOptions()),
                         bp::std_out > number, bp::std_err > bp::null, EndWithTheTest());
    std::string line;
    if (!std::getline(number, line) || line.empty()) {
        Stop(m_server);
        throw std::runtime_error("Xvfb did not start");
    }
    m_name = ":" + line;
    if (windowManager == WindowManager::Openbox) {
        try {
            StartOpenbox();
        } catch (...) {
            Stop(m_server);
            throw;
        }
    }
}

void XvfbDisplay::StartOpenbox()
{
    bp::environment environment = boost::this_process::environment();
    environment.set("DISPLAY", m_name);
    environment.set("XDG_CACHE_HOME", m_folders.MakeFolder("cache").string());
    const boost::filesystem::path runtime = m_folders.MakeFolder("run");
    boost::filesystem::permissions(runtime, boost::filesystem::owner_all);
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    std::vector<std::string> args{"--sm-disable"};
    boost::system::error_code error;
    if (boost::filesystem::exists(kOpenboxConfig, error)) {
        args.insert(args.end(), {"--config-file", kOpenboxConfig});
    }
    // On a busy machine openbox now and then ends at once; it is given a
    // second and a third chance before the test fails.
    std::string ended;
    for (int attempt = 0; attempt < kWindowManagerAttempts; ++attempt) {
        m_windowManager = bp::child(bp::search_path("openbox"), bp::args(args), environment, bp::std_out > bp::null,
                                    bp::std_err > bp::null, bp::std_in < bp::null, EndWithTheTest());
        // The window manager is in charge once it names the desktops of the screen.
        const Driver::Xdotool xdotool(m_name);
        const auto end = std::chrono::steady_clock::now() + kWindowManagerStartLimit;
        while (std::chrono::steady_clock::now() < end) {
            if (xdotool.Run({"get_num_desktops"}, std::chrono::seconds(5))) {
                return;
            }
            std::error_code running;
            if (!m_windowManager.running(running)) {
                ended = running ? running.message() : "exit code " + std::to_string(m_windowManager.exit_code());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop(m_windowManager);
    }
    throw std::runtime_error("openbox did not start on " + m_name + (ended.empty() ? "" : ": " + ended));
}

void XvfbDisplay::Freeze()
{
    if (::kill(m_server.id(), SIGSTOP) != 0) {
        throw std::runtime_error("Xvfb could not be stopped");
    }
}

XvfbDisplay::~XvfbDisplay()
{
    Stop(m_windowManager);
    Stop(m_server);
}

} // namespace E2e
} // namespace Korvel
