/*
 * Checks the sheets that the splash window lays over its pages: what they say, which button has
 * the focus, what each answer reports and what the page beneath may still receive. A test brings a
 * sheet up through ISplash or by closing the window, finds it by object name, answers it by mouse
 * or key, and reads the resulting events from the observer. Answers are numbered from 1000 in
 * button order. The observer gathers events across a whole test, so loops clear it where they
 * expect the events of one round only.
 */
#include "SplashTestSupport.h"

#include "utils/Settings.h"
#include "utils/Utils.h"

#include "splash/ViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace Korvel {
namespace Test {
namespace {

struct DiskCase {
    std::uint64_t required;
    std::uint64_t available;
    std::int64_t shown;
};

class DiskSpaceMessageTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskSpaceMessageTest, AsksForTheMissingDecimalMegabytesAndAtLeastOne)
{
    const DiskCase& c = GetParam();
    // The result is the difference divided by 1,000,000 and cut off, but never below 1: 3999999 -
    // 2000000 = 1999999 gives 1, and 2999999 - 0 gives 2. Both arguments are signed, so a free
    // space above the required one gives a negative difference and not a huge one.
    EXPECT_EQ(SplashImpl::RequiredSpaceMegabytes(static_cast<std::int64_t>(c.required),
                                                 static_cast<std::int64_t>(c.available)),
              c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskSpaceMessageTest,
                         ::testing::Values(DiskCase{5000000000ULL, 1000000000ULL, 4000}, // decimal megabytes
                                           DiskCase{3999999ULL, 2000000ULL, 1},          // below 2 MB shows 1
                                           DiskCase{4000000ULL, 2000000ULL, 2},
                                           DiskCase{2999999ULL, 0ULL, 2},   // truncated
                                           DiskCase{7ULL, 7ULL, 1},         // equal
                                           DiskCase{1ULL, 900000000ULL, 1}, // negative difference
                                           DiskCase{std::numeric_limits<std::uint64_t>::max(), 0ULL, 1}), // wraps to -1
                         [](const ::testing::TestParamInfo<DiskCase>& info) {
                             // The name is built from both numbers, as in
                             // "5000000000_minus_1000000000". GoogleTest refuses duplicate names,
                             // so two cases must not share the same pair.
                             return std::to_string(info.param.required) + "_minus_" +
                                    std::to_string(info.param.available);
                         });

class SheetsTest : public SplashTest {
protected:
    // Input as the window system delivers it: to the window, then to the
    // widget under the pointer or with the keyboard focus.
    void PressKey(Qt::Key key) { QTest::keyClick(Window().windowHandle(), key); }
    void ClickInWindow(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        // The click goes to the native window at the widget's centre and Qt picks the receiver. A
        // sheet lying over that point gets it instead of the widget, which is what the tests of
        // blocked input rely on.
        QTest::mouseClick(Window().windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(&Window(), widget->rect().center()));
    }
    // Two notches down, to the widget that the pointer is over.
    void WheelInWindow(QWidget* widget)
    {
        const QPoint at = widget->mapTo(&Window(), widget->rect().center());
        // childAt finds the topmost child at that point, which may belong to a sheet and not be
        // the widget passed in.
        QWidget* under = Window().childAt(at);
        ASSERT_NE(under, nullptr);
        for (int notch = 0; notch < 2; ++notch) {
            // An angle delta of 120 is one notch of a common wheel, and a negative y turns it
            // down. The position is given in the receiver's own coordinates, the global one in
            // screen coordinates.
            QWheelEvent wheel(under->mapFrom(&Window(), QPointF(at)), Window().mapToGlobal(QPointF(at)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(under, &wheel);
        }
    }
    // Null when nothing has the focus or when the focused widget is not a push button.
    QPushButton* FocusedButton() const { return qobject_cast<QPushButton*>(QApplication::focusWidget()); }
    static QPushButton* ButtonOf(SplashAlert* alert, int answer)
    {
        // The buttons carry their answer in the object name, so answer 1001 is found as
        // "alertButton1001".
        return alert->findChild<QPushButton*>(QStringLiteral("alertButton%1").arg(answer));
    }

    QString DiskMessage(std::int64_t megabytes)
    {
        // Builds the expected text by the same replacement that the sheet must have made: 4000
        // takes the place of the marker in the translated sentence.
        return Text(TranslaterText::NotEnoughDiskSpace)
            .replace(QStringLiteral("__REQUIRED_SPACE__"), QString::number(megabytes));
    }
};

TEST_F(SheetsTest, EachRetryAnswerRaisesItsEventAndFreesTheSheet)
{
    const std::vector<std::pair<int, std::string>> answers = {{1000, "Retry"}, {1001, "Skip"}, {1002, "Cancel"}};
    for (const auto& [answer, event] : answers) {
        SCOPED_TRACE(answer);
        // Without this the second round would also see the event of the first, and the comparison
        // with a single event would fail.
        observer.Clear();
        splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
        SplashAlert* sheet = VisibleAlert("retryDialog");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->Message(), Text(TranslaterText::UnknownError));
        Answer(sheet, answer);
        EXPECT_EQ(VisibleAlert("retryDialog"), nullptr);
        // Compares the whole list, so an answer that raised its event twice, or another one beside
        // it, fails too.
        EXPECT_EQ(observer.Events(), std::vector<std::string>{event});
    }
}

TEST_F(SheetsTest, EveryShowingOfASheetStartsOnItsFirstButton)
{
    // Skip with the keyboard: Tab to the second button, Space.
    splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
    SplashAlert* sheet = VisibleAlert("retryDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(FocusedButton(), ButtonOf(sheet, 1000));
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(FocusedButton(), ButtonOf(sheet, 1001));
    PressKey(Qt::Key_Space);
    ASSERT_EQ(observer.Events(), std::vector<std::string>{"Skip"});

    // Shown again, Space means Try Again.
    observer.Clear();
    splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
    // The same object comes back, so the focus left on Skip by the first showing could survive.
    // The next check shows that it has been moved to the first button again.
    ASSERT_EQ(VisibleAlert("retryDialog"), sheet);
    EXPECT_EQ(FocusedButton(), ButtonOf(sheet, 1000));
    PressKey(Qt::Key_Space);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Retry"});

    // The same for the disk-space sheet, left with Try Again, its second button.
    observer.Clear();
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        splash->ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
        SplashAlert* disk = VisibleAlert("notEnoughDiskSpaceDialog");
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(FocusedButton(), ButtonOf(disk, 1000));
        // One Tab reaches the second button only if this showing began on the first. If the second
        // showing began where the last one ended, Tab would go elsewhere and the events would not
        // be two Retries.
        PressKey(Qt::Key_Tab);
        PressKey(Qt::Key_Space);
    }
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Retry", "Retry"}));
}

TEST_F(SheetsTest, SheetsHangFromTheTopCentreOfTheWindowAsPartOfIt)
{
    splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
    splash->ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
    splash->ShowNoConnectionError();
    splash->ShowInstallerAlreadyRunningDialog("Korvel Zentaro");
    // All four sheets are up together here, opened in this order, so each must keep its place
    // while others are shown and the last one opened must hold the focus.
    for (const char* name :
         {"retryDialog", "notEnoughDiskSpaceDialog", "noConnectionDialog", "installerAlreadyRunningDialog"}) {
        SCOPED_TRACE(name);
        SplashAlert* sheet = VisibleAlert(name);
        ASSERT_NE(sheet, nullptr);
        // Not a window of its own: no title bar, nothing to minimise, and it
        // moves with the window.
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->window(), &Window());
        // Maps the sheet's corner into window coordinates, so the checks below hold even if the
        // sheet is nested in another child widget.
        const QRect frame(sheet->mapTo(&Window(), QPoint(0, 0)), sheet->size());
        EXPECT_EQ(frame.top(), 0);
        // QRect::center works in whole pixels and rounds, so an odd width centred in an even one
        // may be one pixel off.
        EXPECT_LE(std::abs(frame.center().x() - Window().rect().center().x()), 1);
        EXPECT_LE(frame.bottom(), Window().rect().bottom());
    }
    // The newest is on top and has the keyboard.
    EXPECT_EQ(FocusedButton(), ButtonOf(VisibleAlert("installerAlreadyRunningDialog"), 1000));
}

TEST_F(SheetsTest, ThePageUnderASheetTakesNoInputUntilItIsAnswered)
{
    splash->UpdateInstallerInfo();
    auto* checkbox = Find<QWidget>("eulaAcceptButton");
    auto* languages = Find<QComboBox>("localeSelector");
    ASSERT_TRUE(checkbox != nullptr && languages != nullptr);
    // Kept to show later that the wheel did not step the language box, which a wheel turn over an
    // uncovered combo box can do.
    const int language = languages->currentIndex();
    Window().close();
    SplashAlert* confirmation = VisibleAlert("closeConfirmation");
    ASSERT_NE(confirmation, nullptr);

    // Three inputs are aimed at the page: one that would give consent, one that would open the
    // licence and one that would change the language. The checks after the loop look for each of
    // these effects.
    ClickInWindow(checkbox);
    ClickInWindow(Find<QWidget>("eulaAcceptLabel"));
    WheelInWindow(languages);
    // Tab goes round the sheet's two buttons only.
    for (int press = 0; press < 5; ++press) {
        // Five presses go round two buttons more than twice, so a focus that slips out to the page
        // when it wraps is caught.
        PressKey(Qt::Key_Tab);
        ASSERT_NE(FocusedButton(), nullptr);
        EXPECT_TRUE(confirmation->isAncestorOf(FocusedButton()));
    }
    EXPECT_TRUE(observer.Events().empty());
    EXPECT_EQ(Window().GetViewController()->CurrentPage(), ViewController::StartPage);
    EXPECT_EQ(languages->currentIndex(), language);

    Answer(confirmation, 1000);
    // The same click as before, now with the sheet gone. It gives consent, which proves that the
    // earlier click was aimed at the right place and was stopped by the sheet.
    ClickInWindow(checkbox);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Consent(1)"});
}

TEST_F(SheetsTest, TheRetrySheetShowsTheSameWhateverTheStateAndCannotBeEscaped)
{
    splash->ShowRetryDialog("A", IProcessExecutorObserver::ProgramIsRunning);
    SplashAlert* sheet = VisibleAlert("retryDialog");
    ASSERT_NE(sheet, nullptr);
    const QString message = sheet->Message();
    // Tries the two usual ways to dismiss a dialog without choosing a button. Neither may hide the
    // sheet or raise an event, because the observer would then be left without a real answer.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    // A second request while it is shown is dropped.
    splash->ShowRetryDialog("B", IProcessExecutorObserver::UnknownError);
    EXPECT_EQ(VisibleAlerts("retryDialog").size(), 1u);
    EXPECT_EQ(sheet->Message(), message);
    EXPECT_TRUE(observer.Events().empty());
    EXPECT_EQ(ButtonTitle(sheet, 1000), Text(TranslaterText::TryAgain));
    EXPECT_EQ(ButtonTitle(sheet, 1001), Text(TranslaterText::Skip));
    EXPECT_EQ(ButtonTitle(sheet, 1002), Text(TranslaterText::Cancel));
}

TEST_F(SheetsTest, AfterALanguageChangeTheMessageFollowsWhileTheButtonsKeepTheirTitles)
{
    // Read before the language changes, as the title that the button must still have afterwards.
    const QString tryAgain = Text(TranslaterText::TryAgain);
    splash->UpdateInstallerInfo();
    PickLanguage("de-DE");
    splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
    SplashAlert* sheet = VisibleAlert("retryDialog");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->Message(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::UnknownError, "de-DE")));
    EXPECT_EQ(ButtonTitle(sheet, 1000), tryAgain);
}

TEST_F(SheetsTest, TheDiskSheetAnswersExitOrRetry)
{
    const std::vector<std::pair<int, std::string>> answers = {{1000, "Exit"}, {1001, "Retry"}};
    for (const auto& [answer, event] : answers) {
        SCOPED_TRACE(answer);
        observer.Clear();
        splash->ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
        SplashAlert* sheet = VisibleAlert("notEnoughDiskSpaceDialog");
        ASSERT_NE(sheet, nullptr);
        // 5000000000 - 1000000000 is 4000000000 bytes, shown as 4000 megabytes.
        EXPECT_EQ(sheet->Message(), DiskMessage(4000));
        EXPECT_EQ(ButtonTitle(sheet, 1000), Text(TranslaterText::Cancel));
        EXPECT_EQ(ButtonTitle(sheet, 1001), Text(TranslaterText::TryAgain));
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_TRUE(sheet->isVisible());
        Answer(sheet, answer);
        EXPECT_EQ(VisibleAlert("notEnoughDiskSpaceDialog"), nullptr);
        EXPECT_EQ(observer.Events(), std::vector<std::string>{event});
    }
}

TEST_F(SheetsTest, ASecondDiskRequestWhileShownChangesNothingAndTheNextOneIsFresh)
{
    splash->ShowNotEnoughDiskSpaceDialog("/tmp", 5000000000ULL, 1000000000ULL);
    SplashAlert* sheet = VisibleAlert("notEnoughDiskSpaceDialog");
    ASSERT_NE(sheet, nullptr);
    splash->ShowNotEnoughDiskSpaceDialog("/opt", 9000000000ULL, 1000000000ULL);
    EXPECT_EQ(VisibleAlerts("notEnoughDiskSpaceDialog").size(), 1u);
    // The second request would have given 9000000000 - 1000000000, so 8000; the 4000 shows that
    // the first message was left alone.
    EXPECT_EQ(sheet->Message(), DiskMessage(4000));
    Answer(sheet, 1001);
    splash->ShowNotEnoughDiskSpaceDialog("/opt", 9000000000ULL, 1000000000ULL);
    ASSERT_NE(VisibleAlert("notEnoughDiskSpaceDialog"), nullptr);
    // Once the first sheet is answered, the same request is no longer dropped and its own numbers
    // are used.
    EXPECT_EQ(VisibleAlert("notEnoughDiskSpaceDialog")->Message(), DiskMessage(8000));
}

TEST_F(SheetsTest, TheNoConnectionAlertIsShownOnceAndAnyAnswerExits)
{
    splash->ShowNoConnectionError();
    splash->ShowNoConnectionError();
    ASSERT_EQ(VisibleAlerts("noConnectionDialog").size(), 1u);
    SplashAlert* alert = VisibleAlert("noConnectionDialog");
    EXPECT_EQ(alert->Message(), Text(TranslaterText::NoConnection));
    EXPECT_EQ(ButtonTitle(alert, 1000), Text(TranslaterText::Ok));
    Answer(alert, 1000);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    // Unlike the other sheets, this one does not come back after its answer. The events are
    // processed first, so a showing that was merely queued would be noticed as well.
    splash->ShowNoConnectionError();
    QCoreApplication::processEvents();
    EXPECT_TRUE(VisibleAlerts("noConnectionDialog").empty());
}

TEST_F(SheetsTest, EveryAlreadyRunningRequestShowsOneMoreAlertNamingTheProductInTheUsersLanguage)
{
    splash->UpdateInstallerInfo();
    splash->ShowInstallerAlreadyRunningDialog("Korvel Zentaro");
    PickLanguage("ru-RU");
    splash->ShowInstallerAlreadyRunningDialog("Korvel Notes");
    const std::vector<SplashAlert*> alerts = VisibleAlerts("installerAlreadyRunningDialog");
    ASSERT_EQ(alerts.size(), 2u);
    // Takes the locale as an argument because the two alerts were made in different languages: the
    // first must keep its English text although the language in use is Russian by now.
    const auto message = [](const std::string& locale, const char* product) {
        return QString::fromStdString(Translater::GetLocalizedText(TranslaterText::InstallerAlreadyRunning, locale))
            .replace(QStringLiteral("__PRODUCT_DISPLAY_NAME__"), QString::fromLatin1(product));
    };
    EXPECT_EQ(alerts[0]->Message(), message("en-US", "Korvel Zentaro"));
    EXPECT_EQ(ButtonTitle(alerts[0], 1000), QStringLiteral("OK"));
    EXPECT_EQ(alerts[1]->Message(), message("ru-RU", "Korvel Notes"));
    EXPECT_EQ(ButtonTitle(alerts[1], 1000),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::Ok, "ru-RU")));
    // The older alert is answered while the newer one is still up. This works because Answer
    // clicks the button itself and not a point in the window.
    Answer(alerts[0], 1000);
    Answer(alerts[1], 1000);
    EXPECT_TRUE(VisibleAlerts("installerAlreadyRunningDialog").empty());
    // Its answer ends the run, like the no-connection alert's.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"Exit", "Exit"}));
}

// Return and Space answer with the button that has the focus, on every sheet
// with more than one button.
struct FocusedAnswerCase {
    // Also the name of the test, so it may hold only letters, digits and underscores and must
    // differ from case to case.
    const char* name;
    // Brings the sheet up.
    void (*show)(ISplash& splash, QWidget& window);
    const char* sheet;
    // Tab presses before the key, which is also the index of the button that then has the focus: 0
    // for the first, 2 for the third. It must stay below the number of buttons, as Tab wraps
    // round.
    int tabs;
    Qt::Key key;
    std::vector<std::string> events;

    // GoogleTest finds this by argument lookup and prints the short name in its messages instead
    // of the bytes of the struct.
    friend void PrintTo(const FocusedAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class FocusedAnswerTest : public SheetsTest, public ::testing::WithParamInterface<FocusedAnswerCase> {};

TEST_P(FocusedAnswerTest, TheKeyAnswersWithTheFocusedButton)
{
    const FocusedAnswerCase& c = GetParam();
    // The sheet must be up before the Tabs are sent, or they would move the focus on the page.
    c.show(*splash, Window());
    SplashAlert* sheet = VisibleAlert(c.sheet);
    ASSERT_NE(sheet, nullptr);
    for (int tab = 0; tab < c.tabs; ++tab) {
        PressKey(Qt::Key_Tab);
    }
    QPushButton* focused = FocusedButton();
    // Checked before the key is pressed, so a wrong focus is told apart from a key that does not
    // work. Two Tabs on the retry sheet give the third button, which is Cancel.
    ASSERT_EQ(focused, ButtonOf(sheet, SplashAlert::FirstButtonAnswer + c.tabs));
    // The focused button is drawn as the one that the key presses.
    EXPECT_TRUE(focused->isDefault());
    PressKey(c.key);
    EXPECT_EQ(VisibleAlert(c.sheet), nullptr);
    EXPECT_EQ(observer.Events(), c.events);
}

// The three openers share one signature because a case stores a plain function pointer; each
// leaves the argument that it does not need unnamed.
void ShowRetry(ISplash& splash, QWidget& /*window*/)
{
    splash.ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
}

void ShowDisk(ISplash& splash, QWidget& /*window*/)
{
    splash.ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
}

void ShowCloseConfirmation(ISplash& /*splash*/, QWidget& window)
{
    // The close request does not close the window; it only brings up the question.
    window.close();
}

// Covers first, second and third buttons and both Return and keypad Enter. The Continue case
// expects no event at all, so there only the vanished sheet shows that the key worked.
INSTANTIATE_TEST_SUITE_P(
    Sheets, FocusedAnswerTest,
    ::testing::Values(
        FocusedAnswerCase{"CloseYesByReturn", &ShowCloseConfirmation, "closeConfirmation", 1, Qt::Key_Return, {"Exit"}},
        FocusedAnswerCase{"CloseYesByEnter", &ShowCloseConfirmation, "closeConfirmation", 1, Qt::Key_Enter, {"Exit"}},
        FocusedAnswerCase{"CloseContinueByReturn", &ShowCloseConfirmation, "closeConfirmation", 0, Qt::Key_Return, {}},
        FocusedAnswerCase{"RetrySkipByReturn", &ShowRetry, "retryDialog", 1, Qt::Key_Return, {"Skip"}},
        FocusedAnswerCase{"RetryCancelByReturn", &ShowRetry, "retryDialog", 2, Qt::Key_Return, {"Cancel"}},
        FocusedAnswerCase{"RetryCancelBySpace", &ShowRetry, "retryDialog", 2, Qt::Key_Space, {"Cancel"}},
        FocusedAnswerCase{"DiskTryAgainByReturn", &ShowDisk, "notEnoughDiskSpaceDialog", 1, Qt::Key_Return, {"Retry"}},
        FocusedAnswerCase{"DiskCancelByReturn", &ShowDisk, "notEnoughDiskSpaceDialog", 0, Qt::Key_Return, {"Exit"}}),
    [](const ::testing::TestParamInfo<FocusedAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(SheetsTest, ClosingAsksFirstAndOnlyYesExits)
{
    Window().close();
    EXPECT_TRUE(Window().isVisible());
    SplashAlert* confirmation = VisibleAlert("closeConfirmation");
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->Message(), Text(TranslaterText::CancelInstallationQuestion));
    EXPECT_EQ(ButtonTitle(confirmation, 1000), Text(TranslaterText::Continue));
    EXPECT_EQ(ButtonTitle(confirmation, 1001), Text(TranslaterText::Yes));
    // No second confirmation while one is on screen.
    Window().close();
    EXPECT_EQ(VisibleAlerts("closeConfirmation").size(), 1u);
    Answer(confirmation, 1000);
    EXPECT_TRUE(observer.Events().empty());
    EXPECT_TRUE(Window().isVisible());

    Window().close();
    Answer(VisibleAlert("closeConfirmation"), 1001);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"Exit"});
    // Yes only reports Exit. The window stays on screen, so ending the run is up to whoever
    // receives the event.
    EXPECT_TRUE(Window().isVisible());
}

TEST_F(SheetsTest, WithTheCloseButtonDisabledACloseRequestDoesNothing)
{
    splash->SetCloseButtonState(ISplash::Disabled);
    EXPECT_FALSE(Window().windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // QWidget::setWindowFlags hides a window, so a change of the close button hint must not leave
    // it hidden.
    EXPECT_TRUE(Window().isVisible());
    Window().close();
    EXPECT_EQ(VisibleAlert("closeConfirmation"), nullptr);
    EXPECT_TRUE(Window().isVisible());

    // Values other than the two states leave the button as it is.
    splash->SetCloseButtonState(static_cast<ISplash::ButtonState>(5));
    EXPECT_FALSE(Window().windowFlags().testFlag(Qt::WindowCloseButtonHint));

    splash->SetCloseButtonState(ISplash::Enabled);
    EXPECT_TRUE(Window().windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The same request that did nothing above now asks, so the earlier silence came from the
    // disabled state.
    Window().close();
    EXPECT_NE(VisibleAlert("closeConfirmation"), nullptr);
}

} // namespace
} // namespace Test
} // namespace Korvel
