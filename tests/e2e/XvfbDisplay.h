#pragma once

#include "support/ScratchFolder.h"

#include <boost/process/child.hpp>

#include <string>

namespace Korvel {
namespace E2e {

// A virtual X display of its own (Xvfb on a free display number), for the
// life of the object, optionally with a window manager, as on a desktop:
// windows get frames with title bars, can be minimised and moved. The window
// manager keeps its files in a folder of the object's own, and both end in
// order, so that nothing of them stays behind.
class XvfbDisplay {
public:
    enum class WindowManager {
        None,
        Openbox,
    };

    // True when Xvfb and xdotool are installed.
    static bool ToolsAvailable();
    // True when the window manager's program is installed.
    static bool Available(WindowManager windowManager);
    // The display of this test process with that window manager, started on
    // first use (one display per kind).
    static XvfbDisplay& Shared(WindowManager windowManager = WindowManager::None);

    // Starts Xvfb and the window manager and waits until both serve; throws
    // std::runtime_error when they cannot.
    explicit XvfbDisplay(WindowManager windowManager = WindowManager::None);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<number>"
    const std::string& Name() const { return m_name; }
    // Stops the server (SIGSTOP) for the rest of its life: it still accepts
    // connections and answers none, as a hung server or a dead forwarded display.
    void Freeze();

private:
    void StartOpenbox();

    // The window manager's XDG_CACHE_HOME and XDG_RUNTIME_DIR.
    Test::ScratchFolder m_folders;
    boost::process::child m_server;
    boost::process::child m_windowManager;
    std::string m_name;
};

} // namespace E2e
} // namespace Korvel
