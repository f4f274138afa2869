#include "XvfbDisplay.h"

#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>

#include <stdexcept>

#include <csignal>
#include <sys/prctl.h>

namespace bp = boost::process;

namespace Korvel {
namespace E2e {

bool XvfbDisplay::ToolsAvailable()
{
    return !bp::search_path("Xvfb").empty() && !bp::search_path("xdotool").empty();
}

XvfbDisplay& XvfbDisplay::Shared()
{
    static XvfbDisplay display;
    return display;
}

XvfbDisplay::XvfbDisplay()
{
    // -displayfd picks a free display number and writes it to standard
    // output once the server accepts clients.
    bp::ipstream number;
    m_server = bp::child(bp::search_path("Xvfb"), "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                         "tcp", bp::std_out > number, bp::std_err > bp::null,
                         // Goes with the test process, also when that one crashes.
                         bp::extend::on_exec_setup = [](auto&) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    std::string line;
    if (!std::getline(number, line) || line.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_name = ":" + line;
}

XvfbDisplay::~XvfbDisplay()
{
    std::error_code ignored;
    m_server.terminate(ignored);
    m_server.wait(ignored);
}

} // namespace E2e
} // namespace Korvel
