#include "WindowUser.h"

#include "Polling.h"

#include "utils/Translater.h"

#include <algorithm>

namespace Korvel {
namespace Driver {
namespace {

constexpr int kAttempts = 5;
constexpr std::chrono::seconds kStepLimit{5};
// Ticking the consent is not taken again lightly: a second Space would untick it.
constexpr std::chrono::seconds kConsentLimit{20};
constexpr std::chrono::milliseconds kPollPause{100};
// Logged at each change of the consent checkbox, ticked or unticked.
constexpr const char* kConsentEvent = "Event \"BUNDLE_EULA_ACCEPTED\" tracked";

// Places on the 640 x 480 window: the pages fill its lower 440 points.
constexpr int kLanguageBoxX = 320;
constexpr int kLanguageBoxY = 40 + 440 - 198 - 17;
constexpr int kInstallButtonX = 320;
constexpr int kInstallButtonY = 40 + 440 - 132 - 17;
// The percentage at the lower right of the installation page.
constexpr Xdotool::Geometry kPercentage{536, 40 + 440 - 24 - 18, 80, 18};
// Text on a flat background varies well above this; a flat background not at all.
constexpr double kDrawnContrast = 0.02;

// The window is titled with the welcome text of its language.
std::string TitleIn(const std::string& locale)
{
    return Translater::GetLocalizedText(TranslaterText::Welcome, locale);
}

} // namespace

std::vector<WindowUser::Language> WindowUser::Languages()
{
    std::vector<Language> languages;
    for (const std::string& code : Translater::GetLocales()) {
        languages.push_back({code, Translater::GetLocalizedText(TranslaterText::LanguageName, code)});
    }
    return languages;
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
    const std::vector<Language> languages = Languages();
    const auto chosen = std::find_if(languages.begin(), languages.end(),
                                     [&](const Language& language) { return language.code == locale; });
    if (chosen == languages.end() || m_window.empty()) {
        return false;
    }
    const auto index = static_cast<std::size_t>(chosen - languages.begin());
    // The controls appear just after the configuration is read. Each step is
    // read back from the window before the next one, and taken again when
    // the window did not take it.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!PickLanguage(languages, index)) {
            continue;
        }
        if (!ConsentTicked()) {
            // From the language box Tab moves on to the consent checkbox
            // (Install is disabled while it is unticked); Space ticks it.
            const std::size_t changes = m_installer.LogCount(kConsentEvent);
            m_xdotool.Keys({"Tab", "space"});
            m_installer.WaitForLog(kConsentEvent, kConsentLimit, changes + 1);
        }
        if (ConsentTicked() && WaitForLanguage(locale, kStepLimit)) {
            return true;
        }
    }
    return false;
}

bool WindowUser::PickLanguage(const std::vector<Language>& languages, std::size_t index) const
{
    m_xdotool.Focus(m_window);
    // A click on the language box opens its list and gives it the focus;
    // Escape closes the list.
    m_xdotool.ClickAt(m_window, kLanguageBoxX, kLanguageBoxY);
    m_xdotool.Keys({"Escape"});
    // On the closed box Home and End change the language at once: a title
    // that follows shows that the box has the keys. Of the two ends of the
    // list, the one that the window does not show yet is taken, and the
    // language is reached from there.
    const bool fromTop = m_xdotool.WindowName(m_window) != TitleIn(languages.front().code);
    m_xdotool.Keys({fromTop ? "Home" : "End"});
    if (!WaitForLanguage((fromTop ? languages.front() : languages.back()).code, kStepLimit)) {
        return false;
    }
    const std::size_t steps = fromTop ? index : languages.size() - 1 - index;
    if (steps > 0) {
        m_xdotool.Keys(std::vector<std::string>(steps, fromTop ? "Down" : "Up"));
    }
    return WaitForLanguage(languages[index].code, kStepLimit);
}

bool WindowUser::WaitForLanguage(const std::string& locale, std::chrono::milliseconds limit) const
{
    const std::string title = TitleIn(locale);
    return PollUntil([&] { return m_xdotool.WindowName(m_window) == title; }, limit, kPollPause);
}

bool WindowUser::ConsentTicked() const
{
    return m_installer.LogCount(kConsentEvent) % 2 == 1;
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
