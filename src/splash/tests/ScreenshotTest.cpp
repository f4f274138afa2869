/*
 * Walks one splash window through its pages and sheets in a fixed order and saves a PNG at each
 * stop, once for each pairing of a language with a palette. SetUp settles palette, version and
 * language before the first picture. The test body then drives the window with clicks and ISplash
 * calls, and answers a sheet before it goes on to the next page. Save compares each picture with
 * the last one kept, so the order of the steps matters.
 */
#include "SplashTestSupport.h"

#include "utils/Settings.h"

#include <QTest>

#include <tuple>

namespace Korvel {
namespace Test {
namespace {

// Saves a picture of every page and sheet, for people to look at: the window
// must look finished in each language and appearance.
class ScreenshotTest : public SplashTest, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {
protected:
    void SetUp() override
    {
        // The base set-up puts the light palette back and unsets the version, so the dark palette
        // and the version must be set after it.
        SplashTest::SetUp();
        if (Dark()) {
            UseDarkPalette();
        }
        Settings::Set(Settings::ProductVersion, std::string("1.6.0"));
        splash->UpdateInstallerInfo();
        PickLanguage(Locale());
    }

    const std::string& Locale() const { return std::get<0>(GetParam()); }
    bool Dark() const { return std::get<1>(GetParam()); }

    // Each step changes what the window shows, so no picture repeats the one before.
    void Save(const std::string& what)
    {
        QCoreApplication::processEvents();
        const QImage picture = SaveScreenshot(Window(), Name(what));
        // The first picture is compared with a null QImage, which differs from any real grab.
        EXPECT_NE(picture, m_previous) << what << " looks like the picture before it";
        m_previous = picture;
    }

    // The sheet is part of the window: one picture shows both.
    void SaveWithSheet(const std::string& what, SplashAlert* sheet)
    {
        // A failed ASSERT leaves this helper only; the test body goes on to its next step.
        ASSERT_NE(sheet, nullptr) << what;
        ASSERT_TRUE(sheet->isVisible()) << what;
        Save(what);
    }

    std::string Name(const std::string& what) const { return what + "-" + Locale() + (Dark() ? "-dark" : "-light"); }

    QImage m_previous;
};

TEST_P(ScreenshotTest, SavesEveryPageAndSheet)
{
    Save("start");
    Click(Find<QWidget>("eulaAcceptButton"));
    Save("start-consent");

    Click(Find<QWidget>("eulaAcceptLabel"));
    Save("licence");
    Click(Find<QWidget>("eulaBackButton"));

    splash->ShowRetryDialog("Korvel Notes", IProcessExecutorObserver::InstallerError);
    SaveWithSheet("sheet-retry", VisibleAlert("retryDialog"));
    // The sheet has to go before the next step, or it would still cover the window in the next
    // picture.
    Answer(VisibleAlert("retryDialog"), 1000);

    Window().close();
    SaveWithSheet("sheet-close", VisibleAlert("closeConfirmation"));
    Answer(VisibleAlert("closeConfirmation"), 1000);

    Click(Find<QWidget>("installButton"));
    splash->SetPage(ISplash::Progress);
    splash->SetProgressImage(ISplash::Progress, MakePng(QColor(0x2F, 0x80, 0xED)).toStdString());
    splash->UpdateProgress(42);
    Save("install");

    splash->ShowNotEnoughDiskSpaceDialog("/opt", 5000000000ULL, 1000000000ULL);
    SaveWithSheet("sheet-disk", VisibleAlert("notEnoughDiskSpaceDialog"));
    Answer(VisibleAlert("notEnoughDiskSpaceDialog"), 1001);

    splash->SetPage(ISplash::Wait);
    splash->SetProgressImage(ISplash::Wait, MakePng(QColor(0x1B, 0x9E, 0x77)).toStdString());
    Save("installing");

    splash->ShowNoConnectionError();
    SaveWithSheet("sheet-no-connection", VisibleAlert("noConnectionDialog"));
}

TEST_F(SplashTest, SavesTheWaitingStartPage)
{
    SaveScreenshot(Window(), "start-waiting-en-US-light");
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndAppearances, ScreenshotTest,
                         ::testing::Combine(::testing::Values("en-US", "de-DE", "ja-JP"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the hyphen of the locale is replaced: "de-DE" with true
                             // becomes "de_DE_dark".
                             std::string name =
                                 std::get<0>(info.param) + (std::get<1>(info.param) ? "_dark" : "_light");
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace Test
} // namespace Korvel
