#pragma once

// Drives windows of one X display from outside, like a user: xdotool for the
// mouse, the keyboard and finding windows; xwininfo for where a window is;
// ImageMagick's import for what it shows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace Driver {

class Xdotool {
public:
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    explicit Xdotool(std::string display);

    // Runs xdotool with the arguments; its output when it ended with code 0
    // within the time limit (it is stopped otherwise).
    std::optional<std::string> Run(const std::vector<std::string>& args,
                                   std::chrono::seconds limit = std::chrono::seconds(20)) const;

    // The visible windows of a process, in the order xdotool lists them.
    std::vector<std::string> VisibleWindows(int pid) const;
    // Waits for the first visible window of the process.
    std::optional<std::string> WaitForWindow(int pid, std::chrono::seconds limit) const;
    // Waits for a visible window of the process other than `mainWindow`: a sheet.
    std::optional<std::string> WaitForSheet(int pid, const std::string& mainWindow, std::chrono::seconds limit) const;
    // True when the process shows no window but `mainWindow`.
    bool NoSheet(int pid, const std::string& mainWindow) const;

    // The window's place on the screen and its size, without the window
    // manager's frame (xwininfo: xdotool's own answer counts a frame twice).
    std::optional<Geometry> WindowGeometry(const std::string& window) const;
    std::optional<std::string> WindowName(const std::string& window) const;
    // Asks the window manager to minimise or move the window.
    bool Minimize(const std::string& window) const;
    bool Move(const std::string& window, int x, int y) const;
    // Gives the window the keyboard focus.
    bool Focus(const std::string& window) const;
    // Key names as xdotool knows them ("Tab", "space", "Return").
    bool Keys(const std::vector<std::string>& keys) const;
    // A left click at a point of the window.
    bool ClickAt(const std::string& window, int x, int y) const;
    // Focuses the sheet and presses its button number `index` (0: the first,
    // which has the focus when a sheet opens).
    bool AnswerSheet(const std::string& sheet, int index) const;
    // Saves the whole screen, or a part of it, as a PNG (ImageMagick's
    // import); false when that fails.
    bool Screenshot(const std::string& file, const std::optional<Geometry>& part = std::nullopt) const;
    // Saves the window with its window manager's frame, as a user sees it.
    bool ScreenshotOfWindow(const std::string& window, const std::string& file) const;
    // How much a part of the window varies, as the standard deviation of its
    // pixels (0: one flat colour, as where nothing is drawn).
    std::optional<double> Contrast(const std::string& window, const Geometry& part) const;

private:
    std::string m_display;
};

} // namespace Driver
} // namespace Korvel
