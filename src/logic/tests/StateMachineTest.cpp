// The state machine's loop: the logic thread from start-up to the closed
// window, the passes, the requests and the exit rules.

#include "RunFolderCleanup.h"
#include "StateMachineFixture.h"

#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "support/LogCapture.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace Korvel {
namespace Test {
namespace {

// Two kinds of test share this fixture. The first group runs the real logic thread through
// StartLogicThread() and JoinLogicThread(), presses buttons from the test thread, and reads what
// the splash, runner, tracker and server recorded once the thread is joined. The later group
// starts no thread: it puts the machine into a chosen state through Peer() and calls Pass() by
// hand, so a single pass can be checked for its exact calls and resulting state.
class LogicLoopTest : public StateMachineTest {
protected:
    LogicLoopTest() { Settings::Set(Settings::InstallFolder, home.path() / "Applications"); }

    // A configuration file of two products on the loopback server; beta installs first.
    void WriteConfiguration()
    {
        // The file lists alpha first but gives it install_order 2, while beta has 1, so an
        // installation order of beta, alpha can come only from the order values and not from the
        // position in the file. Only alpha has a run_installed_id, which is why one launch is
        // expected after two installations.
        const std::string text = "[Statistics]\n"
                                 "url=" +
                                 server.Url("/stats") +
                                 "\n"
                                 "id=bundle\n"
                                 "[Installer]\n"
                                 "id=alpha\n"
                                 "url=" +
                                 server.Url("/alpha.dmg") +
                                 "\n"
                                 "install_order=2\n"
                                 "run_installed_id=alpha\n"
                                 "[Installer]\n"
                                 "id=beta\n"
                                 "url=" +
                                 server.Url("/beta.dmg") +
                                 "\n"
                                 "install_order=1\n";
        const boost::filesystem::path file = home.path() / "config.ini";
        WriteFile(file, text);
        // The logic thread finds the file through this setting, so WriteConfiguration() has to run
        // before StartLogicThread().
        Settings::Set(Settings::ConfigFile, file.string());
    }

    // Read back from the settings instead of being written out again, so the tests lock and probe
    // the mutex under the name that the running configuration uses.
    std::string BundleId() const { return StrictSetting<std::string>(Settings::BundleId); }

    // An image answer that stops after its headers, for longer than any test.
    static Answer StalledImage()
    {
        Answer stalled = Answer::Body(SignedImageBytes("alpha"));
        stalled.stallAfter = 0;
        stalled.stallFor = std::chrono::minutes(5);
        return stalled;
    }

    // Both products' downloads stall; the loop runs up to the pressed Start.
    void StartWithStalledDownloads()
    {
        // Both answers still deliver their headers, which is enough for the sizes asked before the
        // start page. That is why UpdateInstallerInfo() arrives below although neither image can
        // ever be completed in time.
        server.Set("/alpha.dmg", StalledImage());
        server.Set("/beta.dmg", StalledImage());
        WriteConfiguration();
        StartLogicThread();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with a loop
        // that never reached the start page.
        ASSERT_TRUE(splash->WaitForCall("UpdateInstallerInfo()", kWait));
        // The press comes from the test thread and the loop acts on it later. A caller that needs
        // the downloads to be under way has to wait for a sign of that, such as SetPage(4) or a
        // further request at the server.
        splash->Observer().OnStartButtonPressed();
    }
};

// Filters a recording down to the wanted names but keeps its order and its repeats, so ElementsAre
// can check a sequence while unrelated events in between are ignored. With two products
// PRODUCT_INSTALL_STARTED stays in the result twice.
std::vector<std::string> Only(const std::vector<std::string>& names, const std::vector<std::string>& wanted)
{
    std::vector<std::string> kept;
    std::copy_if(names.begin(), names.end(), std::back_inserter(kept), [&](const std::string& name) {
        return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    });
    return kept;
}

TEST_F(LogicLoopTest, RunsTheBundleFromConfigurationToClosedWindow)
{
    server.Set("/alpha.dmg", Answer::Body(SignedImageBytes("alpha")));
    server.Set("/beta.dmg", Answer::Body(SignedImageBytes("beta")));
    WriteConfiguration();
    LogCapture log;

    StartLogicThread();
    ASSERT_TRUE(splash->WaitForCall("UpdateInstallerInfo()", kWait));
    splash->Observer().OnStartButtonPressed();
    // Joining before the expectations makes the recordings final: after this the logic thread can
    // add no call, event or execution while they are compared.
    ASSERT_TRUE(JoinLogicThread());

    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("beta", "alpha"));
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Launch), ElementsAre("alpha"));
    // Wait when the downloads have finished, and again as each installation starts.
    EXPECT_THAT(splash->CallsStartingWith("SetPage"),
                ElementsAre("SetPage(1)", "SetPage(4)", "SetPage(5)", "SetPage(5)", "SetPage(5)"));
    EXPECT_EQ(splash->Calls().back(), "Close()");
    EXPECT_THAT(
        Only(EventNames(*tracker), {"BUNDLE_INSTALL_STARTED", "BUNDLE_DOWNLOAD_STARTED", "BUNDLE_DOWNLOAD_FINISHED",
                                    "PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED",
                                    "BUNDLE_INSTALL_CANCELLED"}),
        ElementsAre("BUNDLE_INSTALL_STARTED", "BUNDLE_DOWNLOAD_STARTED", "BUNDLE_DOWNLOAD_FINISHED",
                    "PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "PRODUCT_INSTALL_STARTED",
                    "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED"));
    const auto lines = log.Lines();
    EXPECT_THAT(lines, Contains("Selvid used: selvid-from-test"));
    EXPECT_THAT(lines, Contains("Main loop entered"));
    EXPECT_THAT(lines, Contains("Main loop exited"));
    // The single-instance lock is free again.
    EXPECT_TRUE(Util::CreateMutexInstance(BundleId().c_str())->TryLock(0));
}

// Holds the logic thread inside the Selvid source with two promises: asked reports that the source
// has been entered, answer lets it return. Exit is pressed between the two, so the machine must
// notice it after the source returns and before it initializes the tracker or enters the loop.
TEST_F(LogicLoopTest, ExitWhileTheSelvidIsObtainedSkipsTheLoop)
{
    WriteConfiguration();
    std::promise<void> asked;
    std::promise<void> answer;
    // A shared_future can be copied into the lambda and leaves the lambda itself copyable;
    // capturing a plain std::future would make it move-only.
    std::shared_future<void> answered = answer.get_future().share();
    selvidSource = [&asked, answered] {
        asked.set_value();
        answered.wait();
        return std::string("late");
    };
    LogCapture log;

    StartLogicThread();
    asked.get_future().wait();
    splash->Observer().OnExitButtonPressed();
    answer.set_value();
    ASSERT_TRUE(JoinLogicThread());

    // The cancellation stands alone: BUNDLE_INSTALL_STARTED belongs to a later step that this run
    // does not reach. Compare the exit during the size requests, where both events are recorded.
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_CANCELLED"));
    EXPECT_THAT(splash->Calls(), ElementsAre("Close()"));
    EXPECT_THAT(log.Lines(), Not(Contains("Main loop entered")));
    EXPECT_TRUE(tracker->Initializations().empty());
}

TEST_F(LogicLoopTest, SecondInstallerOfTheBundleShowsTheAlreadyRunningAlert)
{
    WriteConfiguration();
    // The test plays the first installer by taking the lock under the same name. The variable must
    // live until the logic thread has been joined, or the machine could get the lock and run
    // normally.
    const auto held = Util::CreateMutexInstance(BundleId().c_str());
    ASSERT_TRUE(held->TryLock(0));

    StartLogicThread();
    // The configuration is read to its end (the start page is set), then the
    // alert's answer ends the run.
    ASSERT_TRUE(splash->WaitForCall("SetPage(1)", kWait));
    splash->Observer().OnExitButtonPressed();
    ASSERT_TRUE(JoinLogicThread());

    EXPECT_THAT(splash->Calls(),
                ElementsAre("ShowInstallerAlreadyRunningDialog(Korvel Zentaro)", "SetPage(1)", "Close()"));
    EXPECT_THAT(EventNames(*tracker),
                ElementsAre("BUNDLE_INSTALL_STARTED", "BUNDLE_INSTALL_REPEATED_DETECTED", "BUNDLE_INSTALL_CANCELLED"));
    // Losing the lock does not stop the configuration from being read: both products are known,
    // yet nothing is executed.
    EXPECT_EQ(Peer().Products().size(), 2u);
    EXPECT_THAT(runner->Executions(), IsEmpty());
}

TEST_F(LogicLoopTest, CancelStopsTheDownloadsAndEndsTheLoop)
{
    const Answer stalled = StalledImage();
    std::promise<void> downloading;
    std::atomic<bool> seen{false};
    server.SetHandler("/alpha.dmg", [&](const Request& request) {
        // The method check lets the size request pass without counting as a download. The exchange
        // lets a single GET fulfil the promise, since a second set_value() would throw inside the
        // server's handler, for instance when a download is asked for again.
        if (request.method == "GET" && !seen.exchange(true)) {
            downloading.set_value();
        }
        return stalled;
    });
    server.Set("/beta.dmg", stalled);
    WriteConfiguration();
    // The per-run folder is the test process's: earlier tests may have left images there.
    const auto earlierImages = RunFolderFiles(".dmg");

    StartLogicThread();
    ASSERT_TRUE(splash->WaitForCall("UpdateInstallerInfo()", kWait));
    splash->Observer().OnStartButtonPressed();
    // Waits for the image request itself, so that Cancel meets a transfer in progress and not one
    // that has yet to start.
    ASSERT_EQ(downloading.get_future().wait_for(kWait), std::future_status::ready);
    splash->Observer().OnCancelPressed();
    ASSERT_TRUE(JoinLogicThread());

    const auto calls = splash->Calls();
    EXPECT_THAT(calls, Contains("SetPage(7)"));
    EXPECT_EQ(calls.back(), "Close()");
    // Cancel leads to its own page, 7, and records no BUNDLE_INSTALL_CANCELLED. That event marks
    // the runs ended by the exit button or by RequestExit().
    EXPECT_THAT(EventNames(*tracker), Not(Contains("BUNDLE_INSTALL_CANCELLED")));
    EXPECT_THAT(runner->Executions(), IsEmpty());
    // The abandoned images are gone at once.
    EXPECT_THAT(RunFolderFiles(".dmg"), UnorderedElementsAreArray(earlierImages));
}

TEST_F(LogicLoopTest, CloseWhileSizesAreAskedEndsTheProgram)
{
    // Twenty products whose server takes each size request and never answers.
    Answer never = Answer::Body(std::string(100, 'x'));
    // A delay holds back the whole answer, headers included, unlike the stall used elsewhere,
    // which sends the headers first. The size requests thus stay open and the machine has to
    // abandon them to end in time.
    never.delay = std::chrono::minutes(5);
    std::string text = "[Statistics]\nurl=" + server.Url("/stats") + "\nid=bundle\n";
    for (int i = 0; i < 20; ++i) {
        const std::string id = "p" + std::to_string(i);
        server.Set("/" + id + ".dmg", never);
        text += "[Installer]\nid=" + id + "\nurl=" + server.Url("/" + id + ".dmg") + "\n";
    }
    const boost::filesystem::path file = home.path() / "config.ini";
    WriteFile(file, text);
    Settings::Set(Settings::ConfigFile, file.string());

    StartLogicThread();
    // One request at the server proves that the size phase has begun. With none answered it cannot
    // finish, so the exit is certain to fall inside it.
    ASSERT_TRUE(server.WaitForRequests("/p0.dmg", 1, kWait));
    splash->Observer().OnExitButtonPressed();
    ASSERT_TRUE(JoinLogicThread());

    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_STARTED", "BUNDLE_INSTALL_CANCELLED"));
    // The start page never came: its sizes were still being asked.
    EXPECT_THAT(splash->CallsStartingWith("SetPage"), IsEmpty());
    EXPECT_EQ(splash->Calls().back(), "Close()");
}

TEST_F(LogicLoopTest, IdleLoopLooksAtMostOnceASecondAndStillAnswersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartWithStalledDownloads());
    // The first request for beta asks its size and the second is the download, so two of them mean
    // that the loop has passed the start and is idling on stalled transfers.
    ASSERT_TRUE(server.WaitForRequests("/beta.dmg", 2, kWait));

    // Nothing happens while both downloads stall. Each pass of the working
    // loop asks the runner for work once; this bounds how often it looks, and
    // a busy machine can only lower the count.
    const std::size_t before = runner->WorkPasses();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t passes = runner->WorkPasses() - before;
    // One look a second gives about three passes in three seconds; the bound of five leaves room
    // for the edges of the interval. A loop that spins or polls at short intervals would exceed it
    // by far.
    EXPECT_LE(passes, 5u) << "passes in 3 s of idling";

    // A window event still wakes it: Cancel ends the loop, long before the
    // test's limit.
    splash->Observer().OnCancelPressed();
    ASSERT_TRUE(JoinLogicThread());
    EXPECT_THAT(splash->Calls(), Contains("SetPage(7)"));
}

TEST_F(LogicLoopTest, RequestedExitEndsTheRunAsAConfirmedCloseDoes)
{
    ASSERT_NO_FATAL_FAILURE(StartWithStalledDownloads());
    // Page 4 is set in the pass that handles Start, so the requested exit reaches a machine that
    // has left the start page behind.
    ASSERT_TRUE(splash->WaitForCall("SetPage(4)", kWait));
    impl->RequestExit();
    ASSERT_TRUE(JoinLogicThread());

    EXPECT_EQ(splash->Calls().back(), "Close()");
    const auto cancelled = EventsNamed(*tracker, "BUNDLE_INSTALL_CANCELLED");
    // Fatal on purpose, because the next line indexes the first element. The zero counts there
    // show that downloads broken off by the exit are not booked as download errors.
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_THAT(ParameterTexts(cancelled[0]), ElementsAre("DOWNLOAD_ERROR_COUNT=0", "INSTALL_ERROR_COUNT=0"));
    EXPECT_THAT(runner->Executions(), IsEmpty());
    EXPECT_TRUE(Util::CreateMutexInstance(BundleId().c_str())->TryLock(0));
}

TEST_F(LogicLoopTest, ExceptionOnTheLogicThreadClosesTheWindowAndReleasesTheLock)
{
    selvidSource = []() -> std::string { throw std::runtime_error("no Selvid today"); };
    Peer();
    // Start() is called directly on the test thread, so its exception can travel to EXPECT_THROW.
    // On a std::thread an exception that escapes would end the process. The lines below check that
    // the window and the lock were given back while the exception passed through.
    EXPECT_THROW(impl->Start(), std::runtime_error);
    EXPECT_THAT(splash->Calls(), ElementsAre("Close()"));
    EXPECT_TRUE(Util::CreateMutexInstance(BundleId().c_str())->TryLock(0));
}

TEST_F(LogicLoopTest, StartPassLoadsImagesShowsProgressThenDownloads)
{
    server.Set("/progress.png", Answer::Body("progress image"));
    // The product waits for the image: finished first, it would end the loop
    // before the image is shown.
    const AnswerGate imageShown = server.SetGated("/alpha.dmg", Answer::Body(SignedImageBytes("alpha")));
    AddProduct("alpha", InstallerItem::Pending);
    // Opens the gate from within the splash call itself, so alpha's answer is released only after
    // the image has reached the window. The comparison of rfind(text, 0) with 0 is a prefix test,
    // needed because the recorded call also carries its arguments.
    splash->SetResponder([imageShown](const std::string& call) {
        if (call.rfind("SetProgressImage", 0) == 0) {
            imageShown.Open();
        }
    });
    Peer().ProgressImages().emplace_back(ISplash::Progress, server.Url("/progress.png"));
    Peer().SetState(InstallerLogic::StartRequested);

    // One pass takes the machine from StartRequested to Working: it sets page 4, empties the list
    // of progress images and starts alpha's download. The image is not shown yet, as the exact
    // list with SetPage(4) alone proves; it arrives in one of the later passes driven by
    // PassUntil().
    ASSERT_TRUE(Peer().Pass());
    EXPECT_EQ(Peer().State(), InstallerLogic::Working);
    EXPECT_THAT(Peer().ProgressImages(), IsEmpty());
    EXPECT_THAT(splash->Calls(), ElementsAre("SetPage(4)"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Downloading);

    ASSERT_TRUE(PassUntil([&] { return !splash->CallsStartingWith("SetProgressImage").empty(); }));
    EXPECT_THAT(splash->CallsStartingWith("SetProgressImage"), ElementsAre("SetProgressImage(4, progress image)"));
}

TEST_F(LogicLoopTest, ExitDuringTheStartPassStartsNoDownload)
{
    AddProduct("alpha", InstallerItem::Pending);
    Peer().SetState(InstallerLogic::StartRequested);
    // The exit arrives in the middle of the pass, on the same thread, while the page is being set.
    // The pass must look at the state again after that call, or it would start the download and
    // overwrite Exiting with Working.
    splash->SetResponder([this](const std::string& call) {
        if (call == "SetPage(4)") {
            splash->Observer().OnExitButtonPressed();
        }
    });

    // The pass in which the exit arrives still returns true; the following one returns false and
    // so ends the loop. Both results matter to a caller that loops on Pass().
    ASSERT_TRUE(Peer().Pass());
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Pending);
    EXPECT_FALSE(Peer().Pass());
    EXPECT_TRUE(server.RequestsTo("/alpha.dmg").empty());
}

TEST_F(LogicLoopTest, BundleWithoutProductsFinishesAfterStart)
{
    // With no product there is no download or installation whose end could move the machine on, so
    // the start pass itself has to find the bundle complete, record the finish and go to Exiting.
    Peer().SetState(InstallerLogic::StartRequested);
    ASSERT_TRUE(Peer().Pass());
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_FINISHED"));
    EXPECT_FALSE(Peer().Pass());
}

TEST_F(LogicLoopTest, ReadyStartsTheConfiguredProgramsAndEnds)
{
    AddProduct("alpha", InstallerItem::Installed).installPath = home.path() / "Applications";
    // The start item names the product by its id, which has to match the one added above; the
    // second member holds the program's arguments.
    Peer().StartItems().push_back({"alpha", {"--hello"}});
    Peer().SetState(InstallerLogic::ReadyRequested);

    ASSERT_TRUE(Peer().Pass());
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Launch), ElementsAre("alpha"));
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
}

TEST_F(LogicLoopTest, SkipMovesOnlyTheFirstFailedProductThenGoesOn)
{
    AddProduct("alpha", InstallerItem::InstallFailed);
    AddProduct("beta", InstallerItem::DownloadFailed);
    // One failed download is assumed to have happened already, so beta's failure, met in the same
    // pass after alpha is skipped, becomes the second and brings up the dialog.
    Peer().SetFailedDownloads(1);
    Peer().SetState(InstallerLogic::Working);

    Peer().Window().OnSkipPressed();
    ASSERT_TRUE(Peer().Pass());
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Skipped);
    EXPECT_EQ(StatusOf("beta"), InstallerItem::DownloadFailed);
    // The next step met beta's failure: the second failed download asks the user.
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre("ShowRetryDialog(Product beta, -1)"));
    EXPECT_EQ(Peer().FailedDownloads(), 2);
}

TEST_F(LogicLoopTest, SkipWithoutFailureStillTakesTheNextStep)
{
    AddProduct("alpha", InstallerItem::Installed);
    Peer().SetState(InstallerLogic::Working);
    // Skip with nothing failed leaves the installed product as it is, but the pass still evaluates
    // the bundle. It finds everything installed and goes to Exiting, where a pass that stopped
    // after the empty skip would leave the machine waiting.
    Peer().Window().OnSkipPressed();
    ASSERT_TRUE(Peer().Pass());
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installed);
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
}

TEST_F(LogicLoopTest, RetryMakesFailedProductsReadyAgainBeforeSkipIsTaken)
{
    AddProduct("alpha", InstallerItem::DownloadFailed);
    AddProduct("beta", InstallerItem::InstallFailed);
    Peer().SetState(InstallerLogic::Working);

    // Skip is pressed first and Retry second, yet both wait for the pass, which takes them in its
    // own order. Were Skip handled first, alpha would end as Skipped.
    Peer().Window().OnSkipPressed();
    Peer().Window().OnRetryPressed();
    ASSERT_TRUE(Peer().Pass());
    // The retry ran first, so Skip found nothing left to skip.
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Downloading);
    // A failed installation goes back to Downloaded, so its image is not fetched again, whereas
    // the failed download above starts anew. Beta is not executed in this pass, while alpha is
    // still downloading.
    EXPECT_EQ(StatusOf("beta"), InstallerItem::Downloaded);
    EXPECT_THAT(runner->Executions(), IsEmpty());
}

TEST_F(LogicLoopTest, CancelRequestShowsTheCancelledPageBeforeTheInformationRefresh)
{
    Peer().SetInstanceLockTaken(true);
    Peer().SetState(InstallerLogic::Working);
    // The ready configuration asks for a refresh of the installer information and Cancel is
    // pressed after it. The expected calls show page 7 ahead of UpdateInstallerInfo(), so the pass
    // serves the cancellation first although it was requested last.
    Peer().Config().OnConfigReady();
    Peer().Window().OnCancelPressed();
    ASSERT_TRUE(Peer().Pass());
    EXPECT_THAT(splash->Calls(), ElementsAre("SetPage(1)", "SetPage(7)", "UpdateInstallerInfo()"));
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
    EXPECT_THAT(tracker->Events(), IsEmpty());
    EXPECT_FALSE(Peer().Pass());
}

} // namespace
} // namespace Test
} // namespace Korvel
