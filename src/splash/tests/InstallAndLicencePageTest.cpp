/*
 * Drives the installation and licence pages through the splash interface and simulated clicks,
 * then reads the widgets found by their object names. Each fixture has a helper that calls
 * UpdateInstallerInfo before it clicks, because the start page shows its controls only once that
 * information has arrived. Language changes are made through Settings, and the open pages have to
 * follow them without a further call.
 */
#include "SplashTestSupport.h"

#include "splash/RoundedView.h"
#include "splash/ViewController.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

namespace Korvel {
namespace Test {
namespace {

class InstallPageTest : public SplashTest {
protected:
    QProgressBar* DownloadBar() { return Find<QProgressBar>("downloadProgressBar"); }
    QProgressBar* InstallationBar() { return Find<QProgressBar>("installationProgressBar"); }
    QLabel* Percentage() { return Find<QLabel>("downloadProgress"); }
    QLabel* Status() { return Find<QLabel>("installationProgress"); }
    QImage PageImage()
    {
        // Comparing two QImages also compares their formats, so this picture and the decoded one
        // are both brought to ARGB32. An empty pixmap gives a null image, which the tests read as
        // no image shown.
        return Find<RoundedView>("pageImage")->Pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    static QImage Decoded(const QByteArray& png)
    {
        return QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
    }
    // Takes the user's way to the page: consent first, then Install. The click on Install brings
    // up the installation page without a call to SetPage here.
    void ShowInstallationPage()
    {
        splash->UpdateInstallerInfo();
        Click(Find<QWidget>("eulaAcceptButton"));
        Click(Find<QWidget>("installButton"));
    }
};

TEST_F(InstallPageTest, DownloadProgressShowsTheValueAndItsPercentage)
{
    ShowInstallationPage();
    // The page has to be complete before the first progress report arrives.
    EXPECT_EQ(Percentage()->text(), QStringLiteral("0 %"));
    EXPECT_EQ(Status()->text(), Text(TranslaterText::InstallingPleaseWait));
    for (int percent : {0, 42, 99}) {
        SCOPED_TRACE(percent);
        splash->UpdateProgress(percent);
        EXPECT_EQ(DownloadBar()->value(), percent);
        EXPECT_EQ(Percentage()->text(), QString::number(percent) + QStringLiteral(" %"));
        EXPECT_TRUE(DownloadBar()->isVisible());
        EXPECT_FALSE(InstallationBar()->isVisible());
    }
}

// TEST_P needs a fixture with a parameter, so the plain tests keep using InstallPageTest.
class InstallPageFullProgressTest : public InstallPageTest, public ::testing::WithParamInterface<int> {};

// A run whose sizes are partly unknown reaches 100 while a transfer still
// waits: the page keeps showing the downloads.
TEST_P(InstallPageFullProgressTest, AHundredOrMoreKeepsTheDownloadState)
{
    ShowInstallationPage();
    // Starting at 30 makes sure that the 100 below comes from the second call.
    splash->UpdateProgress(30);
    splash->UpdateProgress(GetParam());
    EXPECT_TRUE(DownloadBar()->isVisible());
    // The value is capped at 100. A percent of -1 becomes 18446744073709551615 in the cast to
    // std::uint64_t in ViewController::SetProgress, so it ends up here just as 250 does.
    EXPECT_EQ(DownloadBar()->value(), 100);
    EXPECT_EQ(Percentage()->text(), QStringLiteral("100 %"));
    EXPECT_TRUE(Percentage()->isVisible());
    EXPECT_FALSE(InstallationBar()->isVisible());
    EXPECT_EQ(Status()->text(), Text(TranslaterText::InstallingPleaseWait));
}

// A negative percent counts as more than 100.
INSTANTIATE_TEST_SUITE_P(HundredMoreOrNegative, InstallPageFullProgressTest, ::testing::Values(100, 250, -1));

TEST_F(InstallPageTest, TheWaitPageSwitchesToTheInstallationBarForGood)
{
    ShowInstallationPage();
    splash->SetPage(ISplash::Progress);
    splash->UpdateProgress(30);
    splash->SetPage(ISplash::Wait);
    EXPECT_FALSE(DownloadBar()->isVisible());
    EXPECT_FALSE(Percentage()->isVisible());
    EXPECT_TRUE(InstallationBar()->isVisible());
    // A QProgressBar whose minimum and maximum are both 0 shows a busy state instead of a share.
    EXPECT_EQ(InstallationBar()->maximum(), 0) << "the bar runs without a value";
    EXPECT_EQ(Status()->text(), Text(TranslaterText::CopyingFiles));
    // These calls showed the download state before the switch or repeat the switch itself. They
    // run one after another on the same page, so each also meets what the earlier ones left
    // behind.
    const std::vector<std::function<void()>> later = {[&] { splash->UpdateProgress(50); },
                                                      [&] { splash->SetPage(ISplash::Progress); },
                                                      [&] { splash->SetPage(ISplash::Wait); }};
    for (const auto& step : later) {
        step();
        EXPECT_FALSE(DownloadBar()->isVisible());
        EXPECT_TRUE(InstallationBar()->isVisible());
        EXPECT_EQ(Status()->text(), Text(TranslaterText::CopyingFiles));
    }
}

TEST_F(InstallPageTest, ALanguageChangeKeepsTheStatusOfTheCurrentStep)
{
    ShowInstallationPage();
    Settings::Set(Settings::Locale, std::string("es-ES"));
    // The expected text names its locale, so it does not depend on the setting that was just
    // written.
    EXPECT_EQ(Status()->text(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::InstallingPleaseWait, "es-ES")));
    // The second language change comes after the step has changed, so a page that had remembered
    // its first status text would fail here.
    splash->SetPage(ISplash::Wait);
    Settings::Set(Settings::Locale, std::string("it-IT"));
    EXPECT_EQ(Status()->text(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::CopyingFiles, "it-IT")));
}

TEST_F(InstallPageTest, TheImageOfTheCurrentPageIsShownWhenItIsProgressOrWait)
{
    const QByteArray progress = MakePng(Qt::darkGreen);
    const QByteArray wait = MakePng(Qt::darkMagenta);
    splash->SetProgressImage(ISplash::Progress, progress.toStdString());
    EXPECT_TRUE(PageImage().isNull()) << "the start page is current";
    // The image came before its page was current. It has to be kept and shown now, with no second
    // call to SetProgressImage.
    splash->SetPage(ISplash::Progress);
    EXPECT_EQ(PageImage(), Decoded(progress));
    // Before its image has arrived, Wait leaves the shown image; then it shows at once.
    splash->SetPage(ISplash::Wait);
    EXPECT_EQ(PageImage(), Decoded(progress));
    splash->SetProgressImage(ISplash::Wait, wait.toStdString());
    EXPECT_EQ(PageImage(), Decoded(wait));
}

TEST_F(InstallPageTest, ImagesThatCannotBeShownChangeNothing)
{
    const QByteArray shown = MakePng(Qt::darkBlue);
    // The page is made current first, so the image shows as soon as it arrives.
    splash->SetPage(ISplash::Progress);
    splash->SetProgressImage(ISplash::Progress, shown.toStdString());
    struct Case {
        const char* what;
        std::function<void()> action;
    };
    // The cases share one page and run in this order. Those that leave the Progress page stand
    // last, so that the first three are tried while an image for Progress could still be replaced.
    const std::vector<Case> cases = {
        {"bytes that are no image", [&] { splash->SetProgressImage(ISplash::Progress, "not an image"); }},
        {"no bytes", [&] { splash->SetProgressImage(ISplash::Progress, std::string()); }},
        {"the main image", [&] { splash->SetMainImage(MakePng(Qt::red).toStdString()); }},
        {"the ready page",
         [&] {
             // Image first and page second is the order that does show an image for Progress, so
             // the refusal is due to the page being Ready.
             splash->SetProgressImage(ISplash::Ready, MakePng(Qt::red).toStdString());
             splash->SetPage(ISplash::Ready);
         }},
        {"the cancelled page", [&] { splash->SetPage(ISplash::Cancelled); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.action();
        EXPECT_EQ(PageImage(), Decoded(shown));
    }
}

class LicencePageTest : public SplashTest {
protected:
    QPlainTextEdit* Licence() { return Find<QPlainTextEdit>("eula"); }
    // A click on the consent label opens the licence, and the box stays unticked in this helper.
    void OpenLicence()
    {
        splash->UpdateInstallerInfo();
        Click(Find<QWidget>("eulaAcceptLabel"));
    }
    // A licence file of its own for a locale that no other test reads.
    // Written aside and renamed into place, so that a reader never sees it half-written.
    static void WriteLicence(const std::string& locale, const std::string& bytes)
    {
        // A licence file is named after its locale, so xx-XX gives xx-XX.txt in the resources
        // folder.
        const boost::filesystem::path target = Util::GetResourcesPath() / (locale + ".txt");
        // Each percent sign becomes a random hexadecimal digit, so two test processes do not write
        // to the same temporary file. It lies beside the target because a rename cannot cross file
        // systems.
        const boost::filesystem::path aside = boost::filesystem::unique_path(target.string() + ".%%%%-%%%%-%%%%");
        {
            // The binary mode keeps the bytes exactly as given. The inner block closes the file,
            // and so writes it out, before the rename.
            boost::filesystem::ofstream file(aside, std::ios::binary);
            file << bytes;
        }
        boost::filesystem::rename(aside, target);
    }
};

TEST_F(LicencePageTest, ShowsTheLicenceOfTheCurrentLanguageAndFollowsItsChange)
{
    OpenLicence();
    EXPECT_EQ(Licence()->toPlainText().toStdString(), Util::ReadEula(Settings::CurrentLocale()));
    Settings::Set(Settings::Locale, std::string("de-DE"));
    // The licence page is already open, so the text has to be loaded again on the change.
    EXPECT_EQ(Licence()->toPlainText().toStdString(), Util::ReadEula("de-DE"));
    EXPECT_EQ(Find<QPushButton>("eulaBackButton")->text(),
              QString::fromStdString(Translater::GetLocalizedText(TranslaterText::Back, "de-DE")));
    EXPECT_FALSE(Licence()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(Licence()->isReadOnly());
}

TEST_F(LicencePageTest, ATextThatIsNoUtf8ShowsWhatCanBeShownAndTheButtonsWork)
{
    // The bytes ff and fe never occur in valid UTF-8. How they appear is left open, and the test
    // checks just the text on both sides of them.
    WriteLicence("xx-XX", "Licence \xff\xfe text");
    Settings::Set(Settings::Locale, std::string("xx-XX"));
    OpenLicence();
    EXPECT_TRUE(Licence()->toPlainText().startsWith(QStringLiteral("Licence ")));
    EXPECT_TRUE(Licence()->toPlainText().endsWith(QStringLiteral(" text")));
    Click(Find<QPushButton>("eulaBackButton"));
    // The exact list also shows that neither the click on the link nor the one on Back raised a
    // further event.
    EXPECT_EQ(observer.Events(), (std::vector<std::string>{"EulaShown", "EulaHidden"}));
}

TEST_F(LicencePageTest, AMissingLicenceGivesAnEmptyPage)
{
    // No licence is written for this locale, and the page has to open all the same.
    Settings::Set(Settings::Locale, std::string("yy-YY"));
    OpenLicence();
    EXPECT_TRUE(Licence()->toPlainText().isEmpty());
}

TEST_F(LicencePageTest, TheTextIsBlackWhenLightAndWhiteWhenDark)
{
    OpenLicence();
    EXPECT_EQ(Licence()->palette().color(QPalette::Text), QColor(Qt::black));
    // The palette changes while the page is open, so a colour chosen once at creation would fail.
    // Going back to light checks the other direction.
    UseDarkPalette();
    EXPECT_EQ(Licence()->palette().color(QPalette::Text), QColor(Qt::white));
    UseLightPalette();
    EXPECT_EQ(Licence()->palette().color(QPalette::Text), QColor(Qt::black));
}

} // namespace
} // namespace Test
} // namespace Korvel
