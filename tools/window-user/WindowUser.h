#pragma once

// A user in front of the installer's window: picks a language, ticks the
// licence consent, presses Install and answers sheets, with the mouse and
// the keyboard through xdotool. Every step is confirmed through the
// installer's log, so a step that the window did not take yet is repeated
// (a bounded number of times) instead of being assumed. The one driver of
// the window: the whole-program tests use it, and the demo through the
// window-user command.

#include "InstallerProcess.h"
#include "Xdotool.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace Driver {

class WindowUser {
public:
    // The locale codes in the order of the window's language list.
    static std::vector<std::string> Locales();
    // The place of the locale in that list, -1 when it is not there.
    static int LanguageIndex(const std::string& locale);

    WindowUser(const Xdotool& xdotool, const InstallerProcess& installer);

    // Waits for the window and for the configuration to be read.
    bool WaitForStartPage(std::chrono::seconds limit = std::chrono::seconds(60));
    // Chooses the language and ticks the consent checkbox.
    bool ChooseLanguageAndAccept(const std::string& locale);
    bool PressInstall();
    // One click on Install, whatever comes of it.
    bool PressInstallOnce() const;
    // All three steps.
    bool InstallWithLanguage(const std::string& locale);

    // Turns the mouse wheel over the language box (down), without clicking.
    bool TurnWheelOverLanguageBox(int notches) const;
    // True when the installation page shows the download percentage, as
    // while downloading (it is gone once the page shows the installation).
    bool SeesDownloadPercentage() const;
    // Asks the window manager to close the window, as Alt+F4 does.
    bool AskToClose() const;

    std::optional<std::string> WaitForSheet(std::chrono::seconds limit = std::chrono::seconds(90)) const;
    // Presses button `index` of the sheet (0: the first); the caller confirms
    // the answer through what it causes.
    bool AnswerSheet(const std::string& sheet, int index) const;
    const std::string& Window() const { return m_window; }

private:
    const Xdotool& m_xdotool;
    const InstallerProcess& m_installer;
    std::string m_window;
};

} // namespace Driver
} // namespace Korvel
