#pragma once

#include <boost/process/child.hpp>

#include <string>

namespace Korvel {
namespace E2e {

// A virtual X display of its own (Xvfb on a free display number), for the
// life of the object.
class XvfbDisplay {
public:
    // True when Xvfb and xdotool are installed.
    static bool ToolsAvailable();
    // The display of this test process, started on first use.
    static XvfbDisplay& Shared();

    // Starts Xvfb and waits until it serves; throws std::runtime_error when it cannot.
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<number>"
    const std::string& Name() const { return m_name; }

private:
    boost::process::child m_server;
    std::string m_name;
};

} // namespace E2e
} // namespace Korvel
