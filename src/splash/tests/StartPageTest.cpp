/*
 * These tests drive the start page of a real window through `splash` and simulated input, then
 * check widgets found by object name, the settings and the events `observer` recorded. The
 * controls are hidden until `UpdateInstallerInfo` runs, so tests that use them call it first.
 * Event lists are compared whole, so an extra or misplaced report fails a test just as a lacking
 * one does. Expected texts come from the translation tables instead of literals, so a reworded
 * translation breaks nothing here.
 */
#include "SplashTestSupport.h"

#include "splash/ViewController.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

namespace Korvel {
namespace Test {
namespace {

class StartPageTest : public SplashTest {
protected:
    // A key as the window system delivers it: to the widget with the focus.
    void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The key goes to the native window, not to a widget, so Qt's own focus handling picks the
        // receiver. Sending it straight to a widget would pass even if that widget could never get
        // the focus.
        QTest::keyClick(Window().windowHandle(), key, modifiers);
    }
    // Moves the focus with Tab (or Shift+Tab) until the widget has it; false
    // when it is no focus stop.
    bool TabTo(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The focus is tested before each press, so a widget that already has it costs no key. The
        // limit of 12 ends the search when Tab only cycles through other widgets.
        for (int press = 0; press < 12 && !widget->hasFocus(); ++press) {
            PressKey(Qt::Key_Tab, modifiers);
        }
        return widget->hasFocus();
    }
    int CurrentPage() { return Find<QStackedWidget>("tabView")->currentIndex(); }
    QString LocalizedText(TranslaterText id, const std::string& locale)
    {
        return QString::fromStdString(Translater::GetLocalizedText(id, locale));
    }
};

TEST_F(StartPageTest, WaitsForTheInstallerInformationWithOnlyNameIconAndIndicator)
{
    EXPECT_EQ(CurrentPage(), ViewController::StartPage);
    EXPECT_TRUE(Find<QLabel>("installerName")->isVisible());
    EXPECT_EQ(Find<QLabel>("installerName")->text(), QStringLiteral("Korvel Zentaro"));
    EXPECT_TRUE(Find<QLabel>("installerIcon")->isVisible());
    EXPECT_FALSE(Find<QLabel>("installerIcon")->pixmap().isNull());
    EXPECT_TRUE(Find<QProgressBar>("loadingIndicator")->isVisible());
    // `QString()` equals any empty text, so this holds for a null and for an empty label alike.
    EXPECT_EQ(Find<QLabel>("installerVersion")->text(), QString());
    for (const char* hidden :
         {"localeLabel", "localeSelector", "installButton", "eulaAcceptLabel", "eulaAcceptButton"}) {
        EXPECT_FALSE(Find<QWidget>(hidden)->isVisible()) << hidden;
    }
}

TEST_F(StartPageTest, InstallerInformationShowsTheControlsWithInstallDisabled)
{
    splash->UpdateInstallerInfo();
    EXPECT_FALSE(Find<QProgressBar>("loadingIndicator")->isVisible());
    for (const char* shown :
         {"localeLabel", "localeSelector", "installButton", "eulaAcceptLabel", "eulaAcceptButton"}) {
        EXPECT_TRUE(Find<QWidget>(shown)->isVisible()) << shown;
    }
    EXPECT_FALSE(Find<QPushButton>("installButton")->isEnabled());
    EXPECT_EQ(Find<QPushButton>("installButton")->text(), Text(TranslaterText::Install));
    EXPECT_EQ(Find<QLabel>("localeLabel")->text(), Text(TranslaterText::SelectLanguage));
    EXPECT_EQ(Find<QLabel>("eulaAcceptLabel")->text(), Text(TranslaterText::AcceptEula));
    // Without a version the placeholder is replaced by nothing.
    EXPECT_EQ(Find<QLabel>("installerVersion")->text(),
              Text(TranslaterText::Version).replace(QStringLiteral("__PRODUCT_VERSION__"), QString()));
}

TEST_F(StartPageTest, AVersionStoredBeforeCreationShowsBareThenTranslated)
{
    // The fixture's window must be gone before the next is created: assigning alone would build
    // the new one while the old still exists. The version is stored in between, so that it is
    // there when the new window is made.
    splash.reset();
    Settings::Set(Settings::ProductVersion, std::string("1.6.0 <b>beta</b>"));
    splash = CreateSplash(observer);
    // The fixture showed only its own window; this one has to be shown here.
    Window().ShowWindow();
    auto* version = Find<QLabel>("installerVersion");
    EXPECT_EQ(version->text(), QStringLiteral("1.6.0 <b>beta</b>"));
    // `text()` gives back the source string whatever the format, so the check above would pass
    // even if the label drew "beta" in bold. Only the plain format proves that the tags appear as
    // typed.
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    splash->UpdateInstallerInfo();
    EXPECT_EQ(version->text(),
              Text(TranslaterText::Version)
                  .replace(QStringLiteral("__PRODUCT_VERSION__"), QStringLiteral("1.6.0 <b>beta</b>")));
}

TEST_F(StartPageTest, TheLanguageBoxListsEveryLocaleInItsOwnLanguageWithTheDefaultSelected)
{
    auto* box = Find<QComboBox>("localeSelector");
    const std::vector<std::string> locales = Translater::GetLocales();
    // Fatal on a mismatch, because the loop uses the index of a locale as the index of its entry
    // in the box.
    ASSERT_EQ(box->count(), static_cast<int>(locales.size()));
    for (size_t i = 0; i < locales.size(); ++i) {
        SCOPED_TRACE(locales[i]);
        EXPECT_EQ(box->itemText(static_cast<int>(i)), LocalizedText(TranslaterText::LanguageName, locales[i]));
        // The entry's data holds the locale code, which the shown name cannot give back.
        EXPECT_EQ(box->itemData(static_cast<int>(i)).toString().toStdString(), locales[i]);
    }
    EXPECT_EQ(box->currentText(), LocalizedText(TranslaterText::LanguageName, Translater::GetDefaultLocale()));
    EXPECT_EQ(Settings::CurrentLocale(), Translater::GetDefaultLocale());
}

TEST_F(StartPageTest, PickingALanguageWritesLocaleAndTranslatesTheWholeWindow)
{
    splash->UpdateInstallerInfo();
    for (const std::string locale : {"de-DE", "ja-JP", "pt-BR"}) {
        SCOPED_TRACE(locale);
        PickLanguage(locale);
        EXPECT_EQ(Settings::CurrentLocale(), locale);
        EXPECT_EQ(Window().windowTitle(), LocalizedText(TranslaterText::Welcome, locale));
        EXPECT_EQ(Find<QPushButton>("installButton")->text(), LocalizedText(TranslaterText::Install, locale));
        EXPECT_EQ(Find<QLabel>("localeLabel")->text(), LocalizedText(TranslaterText::SelectLanguage, locale));
        EXPECT_EQ(Find<QLabel>("eulaAcceptLabel")->text(), LocalizedText(TranslaterText::AcceptEula, locale));
        EXPECT_EQ(Find<QLabel>("installationProgress")->text(),
                  LocalizedText(TranslaterText::InstallingPleaseWait, locale));
        // This button belongs to the licence page, which is not open here: a language change must
        // reach the pages out of sight too.
        EXPECT_EQ(Find<QPushButton>("eulaOkButton")->text(), LocalizedText(TranslaterText::EulaOk, locale));
        // The language names stay as they are.
        EXPECT_EQ(Find<QComboBox>("localeSelector")->itemText(0), LocalizedText(TranslaterText::LanguageName, "de-DE"));
    }
}

TEST_F(StartPageTest, TheWheelChangesTheLanguageOnlyOnceTheBoxHasTheFocus)
{
    splash->UpdateInstallerInfo();
    auto* box = Find<QComboBox>("localeSelector");
    const int english = box->currentIndex();
    // Gives the focus to another widget, so the first turn surely meets a box without it.
    Find<QWidget>("eulaAcceptButton")->setFocus();
    // Two notches down over the closed box, as QApplication delivers them.
    const auto turn = [&] {
        for (int notch = 0; notch < 2; ++notch) {
            // An angle of 120 is one notch of a common wheel; the negative sign turns it down,
            // towards later entries.
            QWheelEvent wheel(QPointF(box->rect().center()), QPointF(box->mapToGlobal(box->rect().center())), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box, &wheel);
        }
    };
    turn();
    EXPECT_EQ(box->currentIndex(), english);
    EXPECT_FALSE(box->hasFocus()) << "the wheel gives the box no focus";
    EXPECT_EQ(Settings::CurrentLocale(), "en-US");
    EXPECT_EQ(Window().windowTitle(), LocalizedText(TranslaterText::Welcome, "en-US"));

    box->setFocus();
    turn();
    // One entry per notch: two notches move the selection by two. The expected locale is then read
    // from the entry itself, so the test does not depend on which language stands there.
    EXPECT_EQ(box->currentIndex(), english + 2);
    EXPECT_EQ(Settings::CurrentLocale(), box->itemData(english + 2).toString().toStdString());
}

TEST_F(StartPageTest, TheConsentRowStaysCentredInEveryLanguage)
{
    splash->UpdateInstallerInfo();
    for (const std::string locale : {"en-US", "de-DE", "ja-JP", "ru-RU"}) {
        SCOPED_TRACE(locale);
        PickLanguage(locale);
        const QRect box = Find<QCheckBox>("eulaAcceptButton")->geometry();
        const QRect label = Find<QLabel>("eulaAcceptLabel")->geometry();
        // `QRect::right()` is left + width - 1, hence the extra 1 here and below. A box at 100
        // with a width of 20 has right 119; a label starting at 126 then gives 126 - 119 - 1 = 6
        // free pixels.
        EXPECT_EQ(label.left() - box.right() - 1, 6);
        // The middle of the row, checkbox and text together: from 200 to a last pixel of 439 it is
        // (200 + 439 + 1) / 2 = 320. Halving a row of odd width leaves half a pixel, which the
        // tolerance of 1 absorbs.
        EXPECT_NEAR((box.left() + label.right() + 1) / 2.0, 320.0, 1.0);
        auto* labelWidget = Find<QLabel>("eulaAcceptLabel");
        // A label narrower than its text would cut off the longer translations.
        EXPECT_GE(label.width(), labelWidget->fontMetrics().horizontalAdvance(labelWidget->text()));
    }
    // The icon and the name form a second centred row with a gap of 16; the version starts at the
    // left edge of the name.
    const QRect icon = Find<QLabel>("installerIcon")->geometry();
    const QRect name = Find<QLabel>("installerName")->geometry();
    EXPECT_EQ(name.left() - icon.right() - 1, 16);
    EXPECT_NEAR((icon.left() + name.right() + 1) / 2.0, 320.0, 1.0);
    EXPECT_EQ(Find<QLabel>("installerVersion")->geometry().left(), name.left());
}

TEST_F(StartPageTest, TickingConsentEnablesInstallAndReportsEachChange)
{
    splash->UpdateInstallerInfo();
    auto* consent = Find<QCheckBox>("eulaAcceptButton");
    auto* install = Find<QPushButton>("installButton");
    Click(consent);
    EXPECT_TRUE(consent->isChecked());
    EXPECT_TRUE(install->isEnabled());
    // The second click takes the consent back, which must disable the button again and be reported
    // as well.
    Click(consent);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Consent(1)", "Consent(0)"}));
}

TEST_F(StartPageTest, InstallShowsTheInstallationPageAndReportsStart)
{
    splash->UpdateInstallerInfo();
    Click(Find<QCheckBox>("eulaAcceptButton"));
    Click(Find<QPushButton>("installButton"));
    EXPECT_EQ(CurrentPage(), ViewController::InstallPage);
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Consent(1)", "Start"}));
    // The last recorded thread is that of "Start": the report must come on the thread that runs
    // this test, not on a worker.
    EXPECT_EQ(observer.Threads().back(), std::this_thread::get_id());
}

TEST_F(StartPageTest, TheConsentTextOpensTheLicencePageAndBackReturns)
{
    splash->UpdateInstallerInfo();
    Click(Find<QLabel>("eulaAcceptLabel"));
    EXPECT_EQ(CurrentPage(), ViewController::EulaPage);
    Click(Find<QPushButton>("eulaBackButton"));
    EXPECT_EQ(CurrentPage(), ViewController::StartPage);
    // No "Consent" event is listed: clicking the text opens the page and must not toggle the
    // checkbox beside it.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "EulaHidden"}));
}

TEST_F(StartPageTest, OkOnTheLicencePageStartsWithoutTickingConsent)
{
    splash->UpdateInstallerInfo();
    Click(Find<QLabel>("eulaAcceptLabel"));
    Click(Find<QPushButton>("eulaOkButton"));
    EXPECT_EQ(CurrentPage(), ViewController::InstallPage);
    EXPECT_FALSE(Find<QCheckBox>("eulaAcceptButton")->isChecked());
    // Leaving with OK reports "Start" in place of "EulaHidden", and no consent event, since the
    // checkbox stays as it was.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "Start"}));
}

TEST_F(StartPageTest, TheLicenceLinkIsAFocusStopThatReturnEnterAndSpaceOpen)
{
    splash->UpdateInstallerInfo();
    auto* languages = Find<QComboBox>("localeSelector");
    auto* link = Find<QLabel>("eulaAcceptLabel");
    // Reference picture taken while the link lacks the focus; each pass compares it with the
    // focused link to prove that the focus can be seen.
    const QImage unfocused = link->grab().toImage();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // Install is still disabled: from the language box, the consent
        // checkbox and then the link.
        languages->setFocus(Qt::TabFocusReason);
        PressKey(Qt::Key_Tab);
        EXPECT_TRUE(Find<QWidget>("eulaAcceptButton")->hasFocus());
        PressKey(Qt::Key_Tab);
        // Fatal, because the key below goes to whatever has the focus and would otherwise act on
        // another widget.
        ASSERT_TRUE(link->hasFocus());
        EXPECT_NE(link->grab().toImage(), unfocused) << "the focus is not drawn";
        PressKey(key);
        EXPECT_EQ(CurrentPage(), ViewController::EulaPage);
        Click(Find<QPushButton>("eulaBackButton"));
        ASSERT_EQ(CurrentPage(), ViewController::StartPage);
        EXPECT_TRUE(link->hasFocus()) << "back on the start page, the focus is where it was";
    }
    // One pair for each of the three keys.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "EulaHidden", "EulaShown", "EulaHidden",
                                                           "EulaShown", "EulaHidden"}));
}

TEST_F(StartPageTest, ReturnPressesTheFocusedButtonOfTheLicencePage)
{
    splash->UpdateInstallerInfo();
    // The order matters: Back returns to the start page, from which the second pass can open the
    // licence again, while OK leaves for the installation page.
    for (const char* name : {"eulaBackButton", "eulaOkButton"}) {
        SCOPED_TRACE(name);
        Click(Find<QLabel>("eulaAcceptLabel"));
        ASSERT_TRUE(TabTo(Find<QPushButton>(name)));
        PressKey(Qt::Key_Return);
    }
    EXPECT_EQ(CurrentPage(), ViewController::InstallPage);
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "EulaHidden", "EulaShown", "Start"}));
}

TEST_F(StartPageTest, AKeyboardUserReadsTheLicenceTicksTheConsentAndInstalls)
{
    splash->UpdateInstallerInfo();
    Find<QComboBox>("localeSelector")->setFocus(Qt::TabFocusReason);
    auto* link = Find<QLabel>("eulaAcceptLabel");
    ASSERT_TRUE(TabTo(link));
    PressKey(Qt::Key_Return);
    ASSERT_EQ(CurrentPage(), ViewController::EulaPage);
    ASSERT_TRUE(TabTo(Find<QPushButton>("eulaBackButton")));
    PressKey(Qt::Key_Return);
    ASSERT_EQ(CurrentPage(), ViewController::StartPage);
    // Back returned the focus to the link, and the checkbox comes before it in the tab order, so
    // the way there is Shift+Tab.
    ASSERT_TRUE(TabTo(Find<QCheckBox>("eulaAcceptButton"), Qt::ShiftModifier));
    PressKey(Qt::Key_Space);
    auto* install = Find<QPushButton>("installButton");
    // A disabled button is no focus stop, so the search for it below can succeed only after Space
    // has ticked the consent.
    ASSERT_TRUE(install->isEnabled());
    ASSERT_TRUE(TabTo(install, Qt::ShiftModifier));
    PressKey(Qt::Key_Return);
    EXPECT_EQ(CurrentPage(), ViewController::InstallPage);
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "EulaHidden", "Consent(1)", "Start"}));
}

} // namespace
} // namespace Test
} // namespace Korvel
