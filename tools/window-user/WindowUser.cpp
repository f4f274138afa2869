#include "WindowUser.h"

#include <algorithm>
#include <array>

namespace Korvel {
namespace Driver {
namespace {

constexpr std::array<const char*, 14> kLocales = {"de-DE", "en-US", "es-ES", "fr-FR", "it-IT", "ja-JP", "ko-KR",
                                                  "nl-NL", "pl-PL", "pt-BR", "ru-RU", "tr-TR", "zh-CN", "zh-TW"};
constexpr int kAttempts = 5;
constexpr std::chrono::seconds kStepLimit{5};

// Places on the 640 x 480 window: the pages fill its lower 440 points.
constexpr int kLanguageBoxX = 320;
constexpr int kLanguageBoxY = 40 + 440 - 198 - 17;
constexpr int kInstallButtonX = 320;
constexpr int kInstallButtonY = 40 + 440 - 132 - 17;
// The percentage at the lower right of the installation page.
constexpr Xdotool::Geometry kPercentage{536, 40 + 440 - 24 - 18, 80, 18};
// Text on a flat background varies well above this; a flat background not at all.
constexpr double kDrawnContrast = 0.02;

} // namespace

std::vector<std::string> WindowUser::Locales()
{
    return std::vector<std::string>(kLocales.begin(), kLocales.end());
}

int WindowUser::LanguageIndex(const std::string& locale)
{
    const auto it = std::find(kLocales.begin(), kLocales.end(), locale);
    return it == kLocales.end() ? -1 : static_cast<int>(it - kLocales.begin());
}

WindowUser::WindowUser(const Xdotool& xdotool, const InstallerProcess& installer)
    : m_xdotool(xdotool), m_installer(installer)
{}

bool WindowUser::WaitForStartPage(std::chrono::seconds limit)
{
    const auto window = m_xdotool.WaitForWindow(m_installer.Pid(), limit);
    if (!window) {
        return false;
    }
    m_window = *window;
    return m_installer.WaitForLog("Config parsed", limit);
}

bool WindowUser::ChooseLanguageAndAccept(const std::string& locale)
{
    const int index = LanguageIndex(locale);
    if (index < 0 || m_window.empty()) {
        return false;
    }
    // The controls appear just after the configuration is read; until the
    // consent is reported, the checkbox is unticked and the steps can be
    // taken again from the start.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_xdotool.Focus(m_window);
        // A click on the language box opens its list and gives it the focus;
        // Escape closes the list. Home and Down pick the language; Tab moves
        // on to the consent checkbox (Install is still disabled), space ticks it.
        m_xdotool.ClickAt(m_window, kLanguageBoxX, kLanguageBoxY);
        std::vector<std::string> keys{"Escape", "Home"};
        keys.insert(keys.end(), static_cast<std::size_t>(index), "Down");
        keys.insert(keys.end(), {"Tab", "space"});
        m_xdotool.Keys(keys);
        if (m_installer.WaitForLog("Event \"BUNDLE_EULA_ACCEPTED\" tracked", kStepLimit)) {
            return true;
        }
    }
    return false;
}

bool WindowUser::PressInstall()
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_xdotool.ClickAt(m_window, kInstallButtonX, kInstallButtonY);
        if (m_installer.WaitForLog("Start button pressed", kStepLimit)) {
            return true;
        }
    }
    return false;
}

bool WindowUser::PressInstallOnce() const
{
    return m_xdotool.ClickAt(m_window, kInstallButtonX, kInstallButtonY);
}

bool WindowUser::InstallWithLanguage(const std::string& locale)
{
    return WaitForStartPage() && ChooseLanguageAndAccept(locale) && PressInstall();
}

bool WindowUser::TurnWheelOverLanguageBox(int notches) const
{
    const auto geometry = m_xdotool.WindowGeometry(m_window);
    if (!geometry) {
        return false;
    }
    // Buttons 4 and 5 are the wheel's notches up and down.
    // No --sync: it waits for a move that never comes when the pointer is there already.
    return m_xdotool
        .Run({"mousemove", std::to_string(geometry->x + kLanguageBoxX), std::to_string(geometry->y + kLanguageBoxY),
              "click", "--repeat", std::to_string(notches), "--delay", "100", "5"})
        .has_value();
}

bool WindowUser::SeesDownloadPercentage() const
{
    const auto contrast = m_xdotool.Contrast(m_window, kPercentage);
    return contrast && *contrast > kDrawnContrast;
}

bool WindowUser::AskToClose() const
{
    return m_xdotool.Run({"windowactivate", "--sync", m_window}).has_value() && m_xdotool.Keys({"alt+F4"});
}

std::optional<std::string> WindowUser::WaitForSheet(std::chrono::seconds limit) const
{
    return m_xdotool.WaitForSheet(m_installer.Pid(), m_window, limit);
}

bool WindowUser::AnswerSheet(const std::string& sheet, int index) const
{
    return m_xdotool.AnswerSheet(sheet, index);
}

} // namespace Driver
} // namespace Korvel
