// The installer's window as a user meets it on a desktop: under a window
// manager, with the mouse and the keyboard.

#include "E2eFixture.h"

#include "utils/Translater.h"

#include <thread>

namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {
namespace {

constexpr std::chrono::seconds kStepLimit{60};

class WindowTest : public E2eFixture {
protected:
    WindowTest() { windowManager = XvfbDisplay::WindowManager::Openbox; }

    static bool Near(int a, int b) { return std::abs(a - b) <= 1; }
};

TEST_F(WindowTest, AStalledProductKeepsThePageOnTheDownloadsWhileTheOthersFinish)
{
    for (const char* id : {"quick-one", "quick-two"}) {
        server.ServeProduct(id, MakeProductImage(sandbox.Work(), id));
    }
    // The third server holds its answer back: its size stays unknown, so the
    // run's percentage reaches 100 once the two others are in.
    const auto stalled = server.Server().SetGated(
        "/products/stalled-app.img", ::Korvel::Test::Answer::File(MakeProductImage(sandbox.Work(), "stalled-app")));
    server.ServeConfiguration(server.Configuration({{"quick-one", 1}, {"quick-two", 2}, {"stalled-app", 3}}));

    auto run = Start({"--config-url=" + server.ConfigUrl(), "--assume-content-length-unavailable=1"});
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    ASSERT_TRUE(run->WaitForLog("Product quick-one download finished", kStepLimit)) << run->Log();
    ASSERT_TRUE(run->WaitForLog("Product quick-two download finished", kStepLimit)) << run->Log();

    // For a while nothing is installed and the page keeps the download percentage.
    for (int look = 0; look < 8; ++look) {
        EXPECT_TRUE(user.SeesDownloadPercentage()) << "look " << look;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(run->LogCount("Installation page shows the installation"), 0u);
    EXPECT_TRUE(server.Events("PRODUCT_INSTALL_STARTED").empty());

    // The last download arrives: now the page turns to the installation.
    stalled.Open();
    ASSERT_TRUE(run->WaitForLog("Installation page shows the installation", kStepLimit)) << run->Log();
    const std::string log = run->Log();
    EXPECT_LT(log.find("Product stalled-app download finished"), log.find("Installation page shows the installation"));
    if (IsRoot()) {
        const auto exitCode = run->WaitForExit(kRunLimit);
        ASSERT_TRUE(exitCode.has_value()) << run->Log();
        EXPECT_EQ(*exitCode, 0);
        for (const char* id : {"quick-one", "quick-two", "stalled-app"}) {
            EXPECT_TRUE(Installed(id)) << id;
        }
    }
}

TEST_F(WindowTest, AReShownRetrySheetStartsOnTryAgain)
{
    // Neither product can be downloaded. After the automatic retry the sheet
    // asks about the first product; Skip, and it asks about the second.
    server.ServeConfiguration(server.Configuration({{"first-app", 1}, {"second-app", 2}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log();
    auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(user.AnswerSheet(*sheet, 1));
    ASSERT_TRUE(run->WaitForLog("Sheet retryDialog answered 1001", kStepLimit)) << run->Log();

    // Space alone on the sheet shown again: Try Again, not Skip.
    sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    ASSERT_TRUE(run->WaitForLog("Sheet retryDialog answered", kStepLimit, 2)) << run->Log();
    ASSERT_EQ(run->LogCount("Sheet retryDialog answered"), 2u) << run->Log();
    EXPECT_EQ(run->LogCount("Sheet retryDialog answered 1000"), 1u) << run->Log();

    // The second product is fetched once more, fails, and the sheet comes a third time.
    ASSERT_TRUE(run->WaitForLog("Sheet retryDialog shown", 2 * kStepLimit, 3)) << run->Log();
    ASSERT_EQ(run->LogCount("Sheet retryDialog shown"), 3u) << run->Log();
    EXPECT_EQ(run->LogCount("Product second-app download started"), 3u);
    EXPECT_EQ(run->LogCount("Product first-app download started"), 2u);
    EXPECT_EQ(run->LogCount("BUNDLE_INSTALL_FINISHED"), 0u);

    sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value());
    ASSERT_TRUE(user.AnswerSheet(*sheet, 2));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
}

TEST_F(WindowTest, TheWheelOverTheClosedLanguageBoxLeavesTheLanguage)
{
    server.ServeConfiguration(server.Configuration({{"some-app", 1}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    // The language box is on screen and the consent checkbox has the focus.
    ASSERT_TRUE(user.ChooseLanguageAndAccept("en-US")) << run->Log();
    const auto title = xdotool->WindowName(user.Window());
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, "Welcome to the Korvel Software Installer");

    ASSERT_TRUE(user.TurnWheelOverLanguageBox(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(xdotool->WindowName(user.Window()), title);
}

TEST_F(WindowTest, SheetsHangFromTheWindowAndMoveWithIt)
{
    server.ServeConfiguration(server.Configuration({{"some-app", 1}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    // Spanish: the longest window title.
    ASSERT_TRUE(user.ChooseLanguageAndAccept("es-ES")) << run->Log();
    ASSERT_TRUE(user.AskToClose());
    const auto sheet = user.WaitForSheet(kStepLimit);
    ASSERT_TRUE(sheet.has_value()) << run->Log();

    // At the top centre of the window's content, inside it: no frame of its own.
    const auto placed = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto window = xdotool->WindowGeometry(user.Window());
        const auto panel = xdotool->WindowGeometry(*sheet);
        ASSERT_TRUE(window && panel);
        EXPECT_EQ(panel->y, window->y);
        EXPECT_TRUE(Near(panel->x + panel->width / 2, window->x + window->width / 2))
            << panel->x << " " << panel->width << " in " << window->x << " " << window->width;
        EXPECT_LE(panel->y + panel->height, window->y + window->height);
    };
    placed("first shown");
    const auto before = xdotool->WindowGeometry(user.Window());
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(xdotool->Move(user.Window(), before->x + 120, before->y + 60));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto moved = [&] {
        const auto now = xdotool->WindowGeometry(user.Window());
        return now && now->x != before->x;
    };
    while (!moved() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    placed("after the window moved");

    // Nothing to minimise: the request leaves both on screen.
    xdotool->Minimize(*sheet);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto visible = xdotool->VisibleWindows(run->Pid());
    EXPECT_NE(std::find(visible.begin(), visible.end(), user.Window()), visible.end());
    EXPECT_NE(std::find(visible.begin(), visible.end(), *sheet), visible.end());

    // The page under the sheet takes no click: Install starts nothing.
    ASSERT_TRUE(user.PressInstallOnce());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run->LogCount("Start button pressed"), 0u);

    // Continue takes the sheet away; a second request and Yes end the installer.
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    ASSERT_TRUE(run->WaitForLog("Sheet closeConfirmation answered 1000", kStepLimit));
    EXPECT_TRUE(xdotool->NoSheet(run->Pid(), user.Window()));
    ASSERT_TRUE(user.AskToClose());
    const auto again = user.WaitForSheet(kStepLimit);
    ASSERT_TRUE(again.has_value()) << run->Log();
    ASSERT_TRUE(user.AnswerSheet(*again, 1));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
}

TEST_F(WindowTest, TheDriverChoosesEveryLanguageOfTheBox)
{
    server.ServeConfiguration(server.Configuration({{"some-app", 1}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    for (const WindowUser::Language& language : WindowUser::Languages()) {
        SCOPED_TRACE(language.code);
        ASSERT_TRUE(user.ChooseLanguageAndAccept(language.code)) << run->Log();
        EXPECT_EQ(xdotool->WindowName(user.Window()),
                  Translater::GetLocalizedText(TranslaterText::Welcome, language.code));
    }
    // The consent was ticked once, and stayed ticked.
    EXPECT_EQ(run->LogCount("Event \"BUNDLE_EULA_ACCEPTED\" tracked"), 1u);
}

} // namespace
} // namespace E2e
} // namespace Korvel
