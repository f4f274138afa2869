/*
 * Each operation starts a short-lived command-line program on the given display, waits for it to
 * end and turns its output or exit code into a result; apart from the display's name, nothing is
 * kept between calls. RunOnDisplay is the common path: a missing program, a non-zero exit code and
 * a time-out all come back as nullopt, so its callers cannot tell them apart. Windows are
 * identified by the text that xdotool printed for them, handed back as an argument. Keys go to the
 * focused window, so Focus has to come before Keys.
 */
#include "Xdotool.h"

#include "Polling.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <sstream>

namespace bp = boost::process;

namespace Korvel {
namespace Driver {
namespace {

constexpr std::chrono::milliseconds kPollPause{100};
// A child of xdotool or xwininfo ends within milliseconds.
constexpr std::chrono::milliseconds kChildPollPause{5};

// Drops empty lines, so output that holds nothing but line feeds gives an empty list.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Runs a program with DISPLAY set; its standard output when it ended with code 0 in time.
std::optional<std::string> RunOnDisplay(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& display, std::chrono::seconds limit)
{
    const auto path = bp::search_path(program);
    if (path.empty()) {
        return std::nullopt;
    }
    // set(), not bp::env[...]: this Boost's look-up reads past entries
    // shorter than the name it looks for.
    bp::environment environment = boost::this_process::environment();
    // Changes a copy that is handed to the child; this process keeps its own DISPLAY.
    environment.set("DISPLAY", display);
    bp::ipstream out;
    bp::child child(path, bp::args(args), environment, bp::std_out > out, bp::std_err > bp::null,
                    bp::std_in < bp::null);
    // Read on the side, so a full pipe never blocks the child.
    auto text = std::async(std::launch::async, [&out] {
        return std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    });
    // child::wait_for of this Boost version can sleep through the child's
    // end, so the child is polled instead.
    std::error_code error;
    // The result is not needed: the question below tells an ended child from one that ran out of
    // time, and also accepts a child that ended just at the limit.
    PollUntil([&] { return !child.running(error); }, limit, kChildPollPause);
    if (child.running(error)) {
        // The order matters: ending the child closes its side of the pipe, which lets the reading
        // thread finish, and that thread must be done before `out`, which it uses by reference,
        // goes away.
        child.terminate(error);
        child.wait(error);
        text.wait();
        return std::nullopt;
    }
    // Blocks until the pipe is at its end, so the output is complete before the exit code decides
    // whether it is used.
    std::string output = text.get();
    if (child.exit_code() != 0) {
        return std::nullopt;
    }
    return output;
}

// ImageMagick's geometry of a part: "WxH+X+Y".
std::string Crop(const Xdotool::Geometry& part)
{
    // For x 536, y 438, width 80 and height 18 this gives "80x18+536+438".
    return std::to_string(part.width) + "x" + std::to_string(part.height) + "+" + std::to_string(part.x) + "+" +
           std::to_string(part.y);
}

} // namespace

Xdotool::Xdotool(std::string display) : m_display(std::move(display)) {}

std::optional<std::string> Xdotool::Run(const std::vector<std::string>& args, std::chrono::seconds limit) const
{
    return RunOnDisplay("xdotool", args, m_display, limit);
}

std::vector<std::string> Xdotool::VisibleWindows(int pid) const
{
    const auto out = Run({"search", "--onlyvisible", "--pid", std::to_string(pid)});
    return out ? Lines(*out) : std::vector<std::string>();
}

std::optional<std::string> Xdotool::WaitForWindow(int pid, std::chrono::seconds limit) const
{
    std::optional<std::string> found;
    // The outcome is carried by `found`, which stays empty when the limit passes, so the return
    // value of PollUntil is not needed.
    PollUntil(
        [&] {
            const auto windows = VisibleWindows(pid);
            if (!windows.empty()) {
                found = windows.front();
            }
            return found.has_value();
        },
        limit, kPollPause);
    return found;
}

std::optional<std::string> Xdotool::WaitForSheet(int pid, const std::string& mainWindow,
                                                 std::chrono::seconds limit) const
{
    std::optional<std::string> found;
    PollUntil(
        [&] {
            // Takes the first other window in xdotool's order. When `mainWindow` is empty, any
            // visible window of the process matches.
            for (const std::string& window : VisibleWindows(pid)) {
                if (window != mainWindow) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        limit, kPollPause);
    return found;
}

bool Xdotool::NoSheet(int pid, const std::string& mainWindow) const
{
    // Also true for an empty list, so a true answer does not show that the main window is there.
    const auto windows = VisibleWindows(pid);
    return std::all_of(windows.begin(), windows.end(), [&](const std::string& w) { return w == mainWindow; });
}

std::optional<Xdotool::Geometry> Xdotool::WindowGeometry(const std::string& window) const
{
    const auto out = RunOnDisplay("xwininfo", {"-id", window}, m_display, std::chrono::seconds(20));
    if (!out) {
        return std::nullopt;
    }
    Geometry geometry;
    // Pairs a label of xwininfo's output with the field that receives its number; a label that
    // does not occur leaves its field at 0.
    const std::vector<std::pair<const char*, int*>> fields = {{"Absolute upper-left X:", &geometry.x},
                                                              {"Absolute upper-left Y:", &geometry.y},
                                                              {"Width:", &geometry.width},
                                                              {"Height:", &geometry.height}};
    for (const std::string& line : Lines(*out)) {
        for (const auto& [label, value] : fields) {
            // The search is case-sensitive, so "Width:" does not match the "Border width:" line.
            // The number follows the label after spaces, which atoi skips.
            const auto at = line.find(label);
            if (at != std::string::npos) {
                *value = std::atoi(line.c_str() + at + std::strlen(label));
            }
        }
    }
    return geometry;
}

std::optional<std::string> Xdotool::WindowName(const std::string& window) const
{
    auto out = Run({"getwindowname", window});
    // Removes the line feed that ends the output, so that the name can be compared with a title as
    // it is.
    if (out && !out->empty() && out->back() == '\n') {
        out->pop_back();
    }
    return out;
}

bool Xdotool::Minimize(const std::string& window) const
{
    return Run({"windowminimize", window}).has_value();
}

bool Xdotool::Move(const std::string& window, int x, int y) const
{
    return Run({"windowmove", window, std::to_string(x), std::to_string(y)}).has_value();
}

bool Xdotool::Focus(const std::string& window) const
{
    // With --sync xdotool returns once the window has the focus, so keys sent afterwards do not
    // reach the previous window.
    return Run({"windowfocus", "--sync", window}).has_value();
}

bool Xdotool::Keys(const std::vector<std::string>& keys) const
{
    // No window is named, so the keys go to whichever one has the focus. The delay is in
    // milliseconds between keystrokes.
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Run(args).has_value();
}

bool Xdotool::ClickAt(const std::string& window, int x, int y) const
{
    // Looked up anew for each click, since the window may have moved. With its corner at (100,
    // 50), the point (320, 265) becomes (420, 315) on the screen.
    const auto geometry = WindowGeometry(window);
    if (!geometry) {
        return false;
    }
    // No --sync: it waits for a move that never comes when the pointer is
    // there already (a second click at the same place). The server takes the
    // move and the click in the order they were sent.
    return Run({"mousemove", std::to_string(geometry->x + x), std::to_string(geometry->y + y), "click", "1"})
        .has_value();
}

bool Xdotool::AnswerSheet(const std::string& sheet, int index) const
{
    if (!Focus(sheet)) {
        return false;
    }
    // One Tab per button to pass: index 2 sends Tab, Tab, space. The index must not be negative,
    // as the cast would turn it into a huge count.
    std::vector<std::string> keys(static_cast<std::size_t>(index), "Tab");
    keys.push_back("space");
    return Keys(keys);
}

bool Xdotool::Screenshot(const std::string& file, const std::optional<Geometry>& part) const
{
    // The root window is the whole screen, so `part` is in screen coordinates, as WindowGeometry
    // gives them.
    std::vector<std::string> args{"-window", "root"};
    if (part) {
        // Without +repage the image would keep the offset of the cut on its canvas.
        args.insert(args.end(), {"-crop", Crop(*part), "+repage"});
    }
    args.push_back(file);
    return RunOnDisplay("import", args, m_display, std::chrono::seconds(30)).has_value();
}

bool Xdotool::ScreenshotOfWindow(const std::string& window, const std::string& file) const
{
    return RunOnDisplay("import", {"-frame", "-window", window, file}, m_display, std::chrono::seconds(30)).has_value();
}

std::optional<double> Xdotool::Contrast(const std::string& window, const Geometry& part) const
{
    // Here the part is relative to the window, not to the screen. No image is saved: "info:-"
    // prints the formatted number to standard output, where it is read back.
    const auto out = RunOnDisplay(
        "import", {"-window", window, "-crop", Crop(part), "+repage", "-format", "%[fx:standard_deviation]", "info:-"},
        m_display, std::chrono::seconds(30));
    if (!out || out->empty()) {
        return std::nullopt;
    }
    return std::atof(out->c_str());
}

} // namespace Driver
} // namespace Korvel
