// Pictures of every page and sheet of the real installer on a desktop (Xvfb
// with openbox), for people to look at: the README's pictures come from here.
// They are saved into <build>/test-output/desktop-screenshots, or into the
// folder that KORVEL_DESKTOP_SCREENSHOTS names:
//
//   KORVEL_DESKTOP_SCREENSHOTS=$PWD/docs/screenshots build/tests/e2e/e2e_tests --gtest_filter='WindowScreenshotTest.*'

#include "E2eFixture.h"

#include "support/BuildTree.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/process/system.hpp>

#include <cstdlib>
#include <thread>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {
namespace {

constexpr std::chrono::seconds kStepLimit{60};
// Places on the 640 x 480 window: the pages fill its lower 440 points.
constexpr int kConsentLabelX = 330;
constexpr int kConsentLabelY = 40 + 440 - 38 - 8;
constexpr int kBackButtonX = 324 + 46;
constexpr int kBackButtonY = 40 + 440 - 32 - 15;

class WindowScreenshotTest : public E2eFixture {
protected:
    WindowScreenshotTest() { windowManager = XvfbDisplay::WindowManager::Openbox; }

    void SetUp() override
    {
        E2eFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        ServePageImage("progress", "#1d3f72", "#3d7fc2", "Korvel Zentaro is on its way");
        ServePageImage("wait", "#2c5d3a", "#5fae74", "Almost there: installing");
        const char* chosen = std::getenv("KORVEL_DESKTOP_SCREENSHOTS");
        folder = chosen != nullptr && *chosen != '\0'
                     ? fs::path(chosen)
                     : ::Korvel::Test::BinaryDir() / "test-output" / "desktop-screenshots";
        fs::create_directories(folder);
    }

    // A page image as the demo makes it: a gradient with a line of text.
    void ServePageImage(const std::string& page, const std::string& from, const std::string& to,
                        const std::string& text)
    {
        const fs::path file = sandbox.Work() / (page + ".png");
        fs::create_directories(file.parent_path());
        const int made = bp::system(
            bp::search_path("convert"),
            bp::args({"-size", "592x336", "gradient:" + from + "-" + to, "-font", "DejaVu-Sans", "-pointsize", "30",
                      "-fill", "white", "-gravity", "center", "-annotate", "0", text, file.string()}),
            bp::std_out > bp::null, bp::std_err > bp::null);
        ASSERT_EQ(made, 0) << "convert could not make " << file;
        server.Server().Set("/images/" + page + ".png", ::Korvel::Test::Answer::File(file));
    }

    // The window with its frame and whatever sheet hangs from it, once drawn.
    void Shoot(const std::string& window, const std::string& name)
    {
        // Out of the way of the buttons, so that none is drawn as hovered.
        xdotool->Run({"mousemove", "5", "5"});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(xdotool->ScreenshotOfWindow(window, (folder / (name + ".png")).string())) << name;
    }

    fs::path folder;
};

TEST_F(WindowScreenshotTest, PagesFromWaitingToInstalling)
{
    // The configuration waits until the waiting start page is taken. The
    // small product arrives slowly, for the progress page; the big one is
    // held back until then (its size unknown, so the percentage is the small
    // one's) and takes a moment to install, for the installation page.
    const std::string config = server.Configuration({{"notes-app", 1}, {"studio-app", 2}});
    const auto configGate = server.Server().SetGated("/config.ini", ::Korvel::Test::Answer::Body(config, "text/plain"));
    ::Korvel::Test::Answer slow = ::Korvel::Test::Answer::File(MakeProductImage(sandbox.Work(), "notes-app", 2 << 20));
    slow.trickleBytes = 32 * 1024;
    slow.trickleInterval = std::chrono::milliseconds(100);
    server.Server().Set("/products/notes-app.img", slow);
    const auto bigGate = server.Server().SetGated(
        "/products/studio-app.img",
        ::Korvel::Test::Answer::File(MakeProductImage(sandbox.Work(), "studio-app", 64 << 20)));

    auto run = Start({"--config-url=" + server.ConfigUrl(), "--assume-content-length-unavailable=1"});
    WindowUser user(*xdotool, *run);
    const auto window = xdotool->WaitForWindow(run->Pid(), kStepLimit);
    ASSERT_TRUE(window.has_value()) << run->Log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Shoot(*window, "01-start-page");
    configGate.Open();

    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();
    ASSERT_TRUE(user.ChooseLanguageAndAccept("en-US")) << run->Log();
    Shoot(user.Window(), "02-start-page-ready");

    ASSERT_TRUE(xdotool->ClickAt(user.Window(), kConsentLabelX, kConsentLabelY));
    ASSERT_TRUE(run->WaitForLog("Event \"BUNDLE_EULA_SHOWN\" tracked", kStepLimit)) << run->Log();
    Shoot(user.Window(), "05-licence-page");
    ASSERT_TRUE(xdotool->ClickAt(user.Window(), kBackButtonX, kBackButtonY));
    ASSERT_TRUE(run->WaitForLog("Event \"BUNDLE_EULA_HIDDEN\" tracked", kStepLimit)) << run->Log();

    ASSERT_TRUE(user.AskToClose());
    auto sheet = user.WaitForSheet(kStepLimit);
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    Shoot(user.Window(), "06-close-confirmation");
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    ASSERT_TRUE(run->WaitForLog("Sheet closeConfirmation answered 1000", kStepLimit));

    ASSERT_TRUE(user.PressInstall()) << run->Log();
    ASSERT_TRUE(run->WaitForLog("Product notes-app download started", kStepLimit)) << run->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Shoot(user.Window(), "03-progress-page");
    bigGate.Open();

    ASSERT_TRUE(run->WaitForLog("Installation page shows the installation", kStepLimit)) << run->Log();
    Shoot(user.Window(), "04-wait-page");
    if (IsRoot()) {
        const auto exitCode = run->WaitForExit(kRunLimit);
        ASSERT_TRUE(exitCode.has_value()) << run->Log();
        EXPECT_EQ(*exitCode, 0);
    }
}

TEST_F(WindowScreenshotTest, SheetsOfFailedDownloadsAndOfASecondInstaller)
{
    // Nothing can be downloaded: the retry sheet, and after the last Try
    // Again the no-connection alert.
    server.ServeConfiguration(server.Configuration({{"notes-app", 1}}));
    auto run = Start();
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.WaitForStartPage()) << run->Log();

    // A second installer meanwhile finds the first one running.
    const fs::path secondLogs = sandbox.Work() / "second-logs";
    fs::create_directories(secondLogs);
    {
        auto second = Start({"--config-url=" + server.ConfigUrl(), "--log-path=" + secondLogs.string()});
        WindowUser secondUser(*xdotool, *second);
        ASSERT_TRUE(secondUser.WaitForStartPage()) << second->Log();
        const auto alert = secondUser.WaitForSheet(kStepLimit);
        ASSERT_TRUE(alert.has_value()) << second->Log();
        Shoot(secondUser.Window(), "10-already-running-alert");
    }

    ASSERT_TRUE(user.ChooseLanguageAndAccept("en-US")) << run->Log();
    ASSERT_TRUE(user.PressInstall()) << run->Log();
    auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    Shoot(user.Window(), "07-retry-sheet");
    for (std::size_t shown = 1; shown <= 3; ++shown) {
        ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
        ASSERT_TRUE(run->WaitForLog("Sheet retryDialog answered", kStepLimit, shown)) << run->Log();
        if (shown < 3) {
            ASSERT_TRUE(run->WaitForLog("Sheet retryDialog shown", kStepLimit, shown + 1)) << run->Log();
            sheet = user.WaitForSheet();
            ASSERT_TRUE(sheet.has_value()) << run->Log();
        }
    }
    ASSERT_TRUE(run->WaitForLog("Sheet noConnectionDialog shown", kStepLimit)) << run->Log();
    sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    Shoot(user.Window(), "08-no-connection-alert");
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
}

TEST_F(WindowScreenshotTest, DiskSpaceSheet)
{
    KORVEL_REQUIRE_TMPFS_MOUNT();
    ServeBundle({{"studio-app", 1}}, 1024 * 1024);
    auto run = Start({}, {}, true, SmallTemporaryFolder());
    WindowUser user(*xdotool, *run);
    ASSERT_TRUE(user.InstallWithLanguage("en-US")) << run->Log() << run->Output();
    const auto sheet = user.WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << run->Log();
    Shoot(user.Window(), "09-disk-space-sheet");
    ASSERT_TRUE(user.AnswerSheet(*sheet, 0));
    const auto exitCode = run->WaitForExit(kRunLimit);
    ASSERT_TRUE(exitCode.has_value()) << run->Log();
    EXPECT_EQ(*exitCode, 0);
}

} // namespace
} // namespace E2e
} // namespace Korvel
