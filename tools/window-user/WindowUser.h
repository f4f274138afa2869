#pragma once

// A user in front of the installer's window: picks a language, ticks the
// licence consent, presses Install and answers sheets, with the mouse and
// the keyboard through xdotool. Every step is confirmed through the
// installer's log or the window's title (the language), so a step that the
// window did not take yet is repeated (a bounded number of times) instead
// of being assumed. The one driver of the window: the whole-program tests
// use it, and the demo through the window-user command.

#include "InstallerProcess.h"
#include "Xdotool.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace Driver {

class WindowUser {
public:
    struct Language {
        std::string code;
        // As the language box shows it.
        std::string name;
    };

    // The window's language list, taken from the program's own texts: each
    // locale under its own name, in the order of the language box.
    static std::vector<Language> Languages();

    WindowUser(const Xdotool& xdotool, const InstallerProcess& installer);

    // Waits for the window and for the configuration to be read.
    bool WaitForStartPage(std::chrono::seconds limit = std::chrono::seconds(60));
    // Chooses the language, reads it back from the window's title (choosing
    // again while the window shows another), and ticks the consent checkbox.
    bool ChooseLanguageAndAccept(const std::string& locale);
    // Waits until the window shows that language: it is titled with the
    // language's welcome text.
    bool WaitForLanguage(const std::string& locale, std::chrono::milliseconds limit) const;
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
    // Gives the language box the focus with its list closed and picks the
    // language at `index` of the list with the keyboard; true once the
    // window shows that language.
    bool PickLanguage(const std::vector<Language>& languages, std::size_t index) const;
    // The consent is ticked when the window has reported an odd number of changes.
    bool ConsentTicked() const;

    const Xdotool& m_xdotool;
    const InstallerProcess& m_installer;
    std::string m_window;
};

} // namespace Driver
} // namespace Korvel
