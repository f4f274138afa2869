// The installation half of the state machine: the next step, the retry
// policy, the runner's reports, started programs, product configuration files
// and the signature check of the images.

#include "StateMachineFixture.h"

#include "support/LogCapture.h"
#include "utils/Settings.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <algorithm>

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace Korvel {
namespace Test {
namespace {

using State = IProcessExecutorObserver::ProcessState;

// Products are put straight into a status such as Downloaded, so a test enters the flow at the
// installation without fetching anything first. Peer() reaches into the logic under test, runner
// records the processes it would start, and PassUntil lets the logic work on until a condition
// holds.
class InstallationFlowTest : public StateMachineTest {
protected:
    // The install folder has to be set because a success report without one is counted as a
    // failure. The state has to be Working because Install() starts nothing once the logic is
    // Exiting; tests that call Rebuild() therefore set it again.
    InstallationFlowTest()
    {
        Settings::Set(Settings::InstallFolder, home.path() / "Applications");
        Peer().SetState(InstallerLogic::Working);
    }

    // Only installations get the given state; started programs still report Success. The outcome
    // stays in force for later executions too, so passing State::Success is how a test lets the
    // installations succeed again after a failure.
    void FailEveryInstallation(State state)
    {
        runner->SetOutcome([state](const Execution& execution) {
            return std::optional<State>(execution.mode == IProcessExecutorObserver::Install ? state : State::Success);
        });
    }
};

TEST_F(InstallationFlowTest, InstallsDownloadedProductsOneAfterAnotherThenFinishes)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    AddProduct("beta", InstallerItem::Downloaded);
    // One call is enough for both products: the report of alpha's success leads to the next step,
    // which takes beta, and the step after that finds nothing left and finishes the bundle.
    Peer().Install();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha", "beta"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installed);
    EXPECT_EQ(StatusOf("beta"), InstallerItem::Installed);
    EXPECT_THAT(EventNames(*tracker),
                ElementsAre("PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "PRODUCT_INSTALL_STARTED",
                            "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED"));
    // The button state is set once per started installation, so two products give two equal calls.
    EXPECT_THAT(splash->CallsStartingWith("SetCloseButtonState"),
                ElementsAre("SetCloseButtonState(1)", "SetCloseButtonState(1)"));
    // What the runner is given is the downloaded image, not the folder the product goes to.
    EXPECT_EQ(runner->Executions()[0].path, Peer().Products().front().downloadFile);
}

TEST_F(InstallationFlowTest, AnInstallationAfterASkippedDownloadTurnsTheWindowToTheInstallation)
{
    // The run failed for alpha and the user skipped it: no run ever finished.
    AddProduct("alpha", InstallerItem::Skipped);
    AddProduct("beta", InstallerItem::Downloaded);
    // An outcome without a value means that the runner records the execution but reports nothing,
    // so beta stays in installation and no later step adds calls to the splash.
    runner->SetOutcome([](const Execution&) { return std::optional<State>(); });
    Peer().Install();
    ASSERT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("beta"));
    // The complete list of calls is compared, so the page has to change before the button does,
    // and nothing else may reach the window.
    EXPECT_THAT(splash->Calls(), ElementsAre("SetPage(5)", "SetCloseButtonState(1)"));
}

TEST_F(InstallationFlowTest, HoldsBackWhileAnInstallationRuns)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    AddProduct("beta", InstallerItem::Downloaded);
    runner->SetOutcome([](const Execution&) { return std::optional<State>(); });
    Peer().Install();
    // A further step while alpha installs (e.g. after a started program ended) starts nothing.
    Peer().Install();
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha"));

    // The report is sent by hand only now, which shows that beta waited for the end of alpha and
    // not merely for another step.
    runner->Finish(IProcessExecutorObserver::Install, "alpha", State::Success);
    ASSERT_TRUE(PassUntil([&] { return runner->Executions().size() == 2; }));
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha", "beta"));
}

TEST_F(InstallationFlowTest, FourAutomaticInstallRetriesThenTheSheetWithTheLastState)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    FailEveryInstallation(State::InstallerError);
    Peer().Install();
    ASSERT_TRUE(PassUntil([&] { return !splash->CallsStartingWith("ShowRetryDialog").empty(); }));

    // The first attempt and four retries make five executions. The fifth failure brings the sheet,
    // whose number 6 is the value of InstallerError, the last state reported.
    EXPECT_EQ(runner->Executions().size(), 5u);
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre("ShowRetryDialog(Product alpha, 6)"));
    EXPECT_EQ(Peer().FailedInstalls(), 5);
    const auto failures = EventsNamed(*tracker, "PRODUCT_INSTALL_FAILED");
    ASSERT_EQ(failures.size(), 5u);
    // The counter in the event already includes the failure it tells of: the first event says 1
    // and the fifth says 5.
    EXPECT_THAT(ParameterTexts(failures[0]), ElementsAre("PRODUCT_NAME=alpha", "DOWNLOAD_ERROR_COUNT=0",
                                                         "INSTALL_ERROR_COUNT=1", "EXIT_STATE=INSTALLER_ERROR"));
    EXPECT_EQ(failures[4].Param("INSTALL_ERROR_COUNT"), "5");

    // Try Again installs the same image once more, without a new download.
    splash->Observer().OnRetryPressed();
    // The failing outcome is still set, so only the sixth start is awaited here, not a success.
    ASSERT_TRUE(PassUntil([&] { return runner->Executions().size() == 6; }));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(InstallationFlowTest, RefusedAdministratorRightsShowTheSheetAtOnceAndTryAgainAsksAgain)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    FailEveryInstallation(State::InstallerPreparationCancelled);
    LogCapture log;
    Peer().Install();
    ASSERT_TRUE(PassUntil([&] { return !splash->CallsStartingWith("ShowRetryDialog").empty(); }));
    // A few more passes: nothing may start behind the sheet.
    Peer().Pass();
    Peer().Pass();

    // One failure is enough here, where other errors get four silent retries first. The 2 in the
    // sheet is the value of InstallerPreparationCancelled.
    EXPECT_EQ(runner->Executions().size(), 1u);
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre("ShowRetryDialog(Product alpha, 2)"));
    const auto failures = EventsNamed(*tracker, "PRODUCT_INSTALL_FAILED");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(ParameterTexts(failures[0]),
                ElementsAre("PRODUCT_NAME=alpha", "DOWNLOAD_ERROR_COUNT=0", "INSTALL_ERROR_COUNT=1",
                            "EXIT_STATE=INSTALLER_PREPARATION_CANCELLED"));
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Administrator rights to install alpha were refused") != std::string::npos;
    }));

    // Try Again asks for the rights once more; given, the product installs.
    FailEveryInstallation(State::Success);
    splash->Observer().OnRetryPressed();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));
    // The second alpha is the attempt after Try Again. Reaching Exiting with still only one sheet
    // shows that the earlier refusal does not block or repeat the question.
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha", "alpha"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installed);
    EXPECT_EQ(splash->CallsStartingWith("ShowRetryDialog").size(), 1u);
}

TEST_F(InstallationFlowTest, RetrySheetStateFollowsTheLastReport)
{
    struct Case {
        State reported;
        std::string sheet;
    };
    // Undefined and Success say nothing useful about a failed installation, so the sheet carries 1
    // for both, the value of UnknownError. IncorrectPath is passed on as its own value, 8.
    const Case cases[] = {
        {State::Undefined, "ShowRetryDialog(Product alpha, 1)"},
        {State::Success, "ShowRetryDialog(Product alpha, 1)"},
        {State::IncorrectPath, "ShowRetryDialog(Product alpha, 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        // Every case needs a fresh logic, splash and runner, since a sheet left from the case
        // before would show up in the comparison of the calls.
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        // Four failed installations were met already: the fifth asks the user.
        Peer().SetFailedInstalls(4);
        // The failure is written into the product directly, so the next step has to decide from
        // the stored state and counter alone; the empty execution list shows that it chose the
        // sheet over another attempt.
        AddProduct("alpha", InstallerItem::InstallFailed).lastProcessState = c.reported;
        Peer().Install();
        EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre(c.sheet));
        EXPECT_THAT(runner->Executions(), IsEmpty());
    }
}

TEST_F(InstallationFlowTest, SheetsNameAProductWithoutDisplayNameByTheBundleName)
{
    Peer().SetProductDisplayName("Korvel Zentaro");
    // No download ran in this test, so the counter is set by hand to match the DownloadFailed
    // status.
    Peer().SetFailedDownloads(1);
    AddProduct("alpha", InstallerItem::DownloadFailed).displayName.clear();
    Peer().Install();
    // A failed download has no process state to show, and the sheet carries -1 in its place.
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre("ShowRetryDialog(Korvel Zentaro, -1)"));
}

TEST_F(InstallationFlowTest, FinishReportsDecideTheProductsFate)
{
    // The columns are the reported state, the product's status afterwards, the complete list of
    // events and the EXIT_STATE of the last one. An empty exitState also marks the rows that must
    // not count as a failure.
    struct Case {
        State reported;
        InstallerItem::Status status; // after the next step, which retries a failure at once
        std::vector<std::string> events;
        std::string exitState;
    };
    // Most failures end as Downloaded: the retry has put the product back in line but has not
    // started it, which is why their events hold just one PRODUCT_INSTALL_STARTED. The value 42
    // stands outside the named states and has to be treated like Undefined, as UNKNOWN.
    const Case cases[] = {
        {State::Success, InstallerItem::Installed, {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED"}, ""},
        {State::AlternativeSuccess,
         InstallerItem::Installed,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED"},
         ""},
        {State::UnknownError,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "UNKNOWN_ERROR"},
        // Refused administrator rights are never retried at once.
        {State::InstallerPreparationCancelled,
         InstallerItem::InstallFailed,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "INSTALLER_PREPARATION_CANCELLED"},
        {State::InstallerRetryCancelled,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "INSTALLER_RETRY_CANCELLED"},
        {State::ProductStartedOnUninstall,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "PRODUCT_STARTED_ON_UNINSTALL"},
        {State::InstallerError,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "INSTALLER_ERROR"},
        {State::UninstallerError,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "UNINSTALLER_ERROR"},
        {State::IncorrectPath,
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "INCORRECT_PATH"},
        {State::Undefined, InstallerItem::Downloaded, {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"}, "UNKNOWN"},
        {static_cast<State>(42),
         InstallerItem::Downloaded,
         {"PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FAILED"},
         "UNKNOWN"},
        {State::ProgramIsRunning, InstallerItem::Installing, {"PRODUCT_INSTALL_STARTED"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reported));
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        AddProduct("alpha", InstallerItem::Downloaded);
        // A product still to download keeps the bundle from finishing.
        AddProduct("beta", InstallerItem::Pending);
        // The runner stays silent so that the report sent by hand below is the only one, and the
        // status can be read before a retry gets any further.
        runner->SetOutcome([](const Execution&) { return std::optional<State>(); });
        Peer().Install();
        Peer().Processes().OnProcessFinished(IProcessExecutorObserver::Install, "alpha", c.reported);

        EXPECT_EQ(StatusOf("alpha"), c.status);
        // The raw report is kept even for 42 or Success, because the retry sheet later picks its
        // number from it.
        EXPECT_EQ(Peer().Products().front().lastProcessState, c.reported);
        EXPECT_EQ(EventNames(*tracker), c.events);
        const TrackedEvent last = tracker->Events().back();
        // An event without the parameter reads as an empty text, so this one comparison also
        // covers the rows that expect no EXIT_STATE.
        EXPECT_EQ(last.Param("EXIT_STATE"), c.exitState);
        if (!c.exitState.empty()) {
            EXPECT_EQ(last.Param("INSTALL_ERROR_COUNT"), "1");
            EXPECT_EQ(Peer().FailedInstalls(), 1);
        }
        if (c.reported == State::ProgramIsRunning) {
            EXPECT_THAT(splash->CallsStartingWith("ShowProgramIsRunningDialog"),
                        ElementsAre("ShowProgramIsRunningDialog(Product alpha)"));
        }
    }
}

TEST_F(InstallationFlowTest, ProgramIsRunningTakesTheProductAgainAtTheNextStep)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    runner->SetOutcome([](const Execution&) { return std::optional<State>(); });
    Peer().Install();
    // This report leaves the product Installing and starts nothing by itself; it is the next step
    // that takes the product again.
    Peer().Processes().OnProcessFinished(IProcessExecutorObserver::Install, "alpha", State::ProgramIsRunning);
    EXPECT_EQ(runner->Executions().size(), 1u);

    Peer().Install();
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha", "alpha"));
    // The status is Installing both while the program was found running and during the new
    // attempt, so the status alone does not tell whether a step may start the product. The third
    // call below guards that difference.
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installing);
    // While that second installation runs, the product is not taken a third time.
    Peer().Install();
    EXPECT_EQ(runner->Executions().size(), 2u);
}

TEST_F(InstallationFlowTest, SuccessWithoutInstallFolderCountsAsFailureWithoutExitState)
{
    // This undoes what the fixture's constructor set, so the logic has no folder to record for the
    // installed product.
    Settings::Unset(Settings::InstallFolder);
    AddProduct("alpha", InstallerItem::Downloaded);
    // The first report is sent by hand so that its event can be checked. The silent outcome is
    // replaced before that, because the retries that follow need reports of their own to reach the
    // sheet.
    runner->SetOutcome([](const Execution&) { return std::optional<State>(); });
    Peer().Install();
    runner->SetOutcome({});
    Peer().Processes().OnProcessFinished(IProcessExecutorObserver::Install, "alpha", State::Success);

    const auto failures = EventsNamed(*tracker, "PRODUCT_INSTALL_FAILED");
    ASSERT_FALSE(failures.empty());
    // There is no EXIT_STATE here because the process itself reported Success; the failure arose
    // only afterwards in the logic.
    EXPECT_THAT(ParameterTexts(failures[0]),
                ElementsAre("PRODUCT_NAME=alpha", "DOWNLOAD_ERROR_COUNT=0", "INSTALL_ERROR_COUNT=1"));
    // Every retry fails the same way; the sheet then carries UnknownError.
    ASSERT_TRUE(PassUntil([&] { return !splash->CallsStartingWith("ShowRetryDialog").empty(); }));
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), ElementsAre("ShowRetryDialog(Product alpha, 1)"));
}

TEST_F(InstallationFlowTest, InstallEventsCarryTheProductsCounts)
{
    Settings::Set(Settings::PreferredBrowser, std::string("Firefox"));
    InstallerItem& product = AddProduct("alpha", InstallerItem::Downloaded);
    // The count is set on the product alone and the logic's own total stays 0. The two product
    // events therefore say DOWNLOAD_ERROR_COUNT=1 while the bundle's event, which uses the totals,
    // says 0.
    product.downloadErrors = 1;
    Peer().Install();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

    const auto events = tracker->Events();
    ASSERT_EQ(events.size(), 3u);
    // Only the start event carries the preferred browser, and it lists the two counters in the
    // opposite order to the finish event. ElementsAre compares the order as well.
    EXPECT_THAT(ParameterTexts(events[0]), ElementsAre("PRODUCT_NAME=alpha", "INSTALL_ERROR_COUNT=0",
                                                       "DOWNLOAD_ERROR_COUNT=1", "PREFERRED_BROWSER=Firefox"));
    EXPECT_THAT(ParameterTexts(events[1]),
                ElementsAre("PRODUCT_NAME=alpha", "DOWNLOAD_ERROR_COUNT=1", "INSTALL_ERROR_COUNT=0"));
    EXPECT_THAT(ParameterTexts(events[2]), ElementsAre("DOWNLOAD_ERROR_COUNT=0", "INSTALL_ERROR_COUNT=0"));
}

TEST_F(InstallationFlowTest, AllSkippedOrNoProductsFinishesTheBundle)
{
    // With no products there is nothing to wait for: the state is Exiting as soon as the call
    // returns, without a further pass.
    Peer().Install();
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);

    Rebuild();
    Peer().SetState(InstallerLogic::Working);
    AddProduct("alpha", InstallerItem::Skipped);
    // Started counts as done just like Skipped, so neither product holds the bundle back.
    AddProduct("beta", InstallerItem::Started);
    Peer().Install();
    EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_FINISHED"));
}

TEST_F(InstallationFlowTest, NothingStartsOnceExiting)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    // Pressing exit moves the logic to Exiting and sends the cancelled event. The Downloaded
    // product would otherwise be started by the next call.
    Peer().Window().OnExitButtonPressed();
    Peer().Install();
    EXPECT_THAT(runner->Executions(), IsEmpty());

    // A late report changes nothing either.
    Peer().Processes().OnProcessFinished(IProcessExecutorObserver::Install, "alpha", State::UnknownError);
    // An UnknownError would normally count as a failure and send PRODUCT_INSTALL_FAILED; after the
    // exit neither the status nor the events may move.
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Downloaded);
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_CANCELLED"));
}

TEST_F(InstallationFlowTest, InstallationThatCannotStartCountsAsFailure)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    // The runner now throws when it is asked to start. The exception must not leave Install(), and
    // right after the call the product still looks as if it were installing.
    runner->SetThrowing(true);
    Peer().Install();
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installing);

    // The failure is dealt with in a later pass, so the runner has to work again before that. The
    // single automatic retry then succeeds, which leaves one failure event and an installed
    // product.
    runner->SetThrowing(false);
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));
    const auto failures = EventsNamed(*tracker, "PRODUCT_INSTALL_FAILED");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Param("EXIT_STATE"), "UNKNOWN_ERROR");
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Installed);
}

TEST_F(InstallationFlowTest, ImageFailingTheCheckIsNeverInstalledAndIsFetchedAgain)
{
    // A damaged image, and the signed image of another product (its URL served beta's).
    for (const std::string& refused : {std::string("not a signed image"), SignedImageBytes("beta")}) {
        SCOPED_TRACE(refused.size());
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        // The server outlives Rebuild() and keeps its requests, so the second round starts from a
        // count that is no longer zero. Comparing with the earlier count finds the one new
        // download of this round.
        const std::size_t fetched = server.RequestsTo("/alpha.dmg").size();
        InstallerItem& product = AddProduct("alpha", InstallerItem::Downloaded);
        // The product already counts as Downloaded, so replacing its file is what makes the check
        // before the installation fail.
        WriteFile(product.downloadFile, refused);
        server.Set("/alpha.dmg", Answer::Body(SignedImageBytes("alpha")));

        Peer().Install();
        ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

        EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha"));
        EXPECT_EQ(server.RequestsTo("/alpha.dmg").size(), fetched + 1);
        const auto failures = EventsNamed(*tracker, "PRODUCT_INSTALL_FAILED");
        ASSERT_EQ(failures.size(), 1u);
        // The failed check is reported as INSTALLER_ERROR although no installer ran.
        // PRODUCT_INSTALL_STARTED appears once, for the good image, because the refused one never
        // gets that far.
        EXPECT_THAT(ParameterTexts(failures[0]), ElementsAre("PRODUCT_NAME=alpha", "DOWNLOAD_ERROR_COUNT=0",
                                                             "INSTALL_ERROR_COUNT=1", "EXIT_STATE=INSTALLER_ERROR"));
        EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_INSTALL_STARTED").size(), 1u);
        EXPECT_EQ(ReadFile(Peer().Products().front().downloadFile), SignedImageBytes("alpha"));
    }
}

TEST_F(InstallationFlowTest, StartItemsStartOnlyInstalledProducts)
{
    AddProduct("alpha", InstallerItem::Installed).installPath = home.path() / "Applications";
    AddProduct("beta", InstallerItem::Downloaded);
    // beta is not installed yet and nobody is not a product at all. Both are passed over without
    // stopping the list, so alpha, which comes last, still starts.
    Peer().Run({{"beta", {}}, {"nobody", {}}, {"alpha", {"--first", "run"}}});

    ASSERT_EQ(runner->Executions().size(), 1u);
    const Execution started = runner->Executions()[0];
    EXPECT_EQ(started.mode, IProcessExecutorObserver::Launch);
    EXPECT_EQ(started.name, "alpha");
    // A launch is given the product's install path, where an installation is given the image.
    EXPECT_EQ(started.path, home.path() / "Applications");
    EXPECT_THAT(started.args, ElementsAre("--first", "run"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Started);
    EXPECT_THAT(EventNames(*tracker), ElementsAre("PRODUCT_STARTING", "PRODUCT_START_SUCCEEDED"));

    // The end of the started program leaves it Started and runs the next step.
    Peer().Processes().OnProcessFinished(IProcessExecutorObserver::Launch, "alpha", State::Success);
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Started);
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("beta"));
}

TEST_F(InstallationFlowTest, SuccessfulInstallationStartsTheProductsOwnItems)
{
    // The items belong to the product and run after its own success, with no call to Run() in the
    // test. The product therefore ends as Started, not Installed, and that still lets the bundle
    // finish.
    AddProduct("alpha", InstallerItem::Downloaded).runInstalled = {{"alpha", {"--welcome"}}};
    Peer().Install();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Launch), ElementsAre("alpha"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Started);
}

TEST_F(InstallationFlowTest, ProductParametersAreAppendedInKeyOrder)
{
    AddProduct("alpha", InstallerItem::Installed).installPath = home.path() / "Applications";
    const fs::path file = ConfigFolder() / "korvel" / "products" / "alpha" / "alpha.conf";
    fs::create_directories(file.parent_path());
    WriteFile(file, "kept=1\n");
    // The keys are given as b, a and have to be written as a, b. The existing line kept=1 shows
    // that the file is added to and not replaced.
    Peer().Parameters().push_back({"alpha", "alpha.conf", {{"b", "2"}, {"a", "x y"}}});
    Peer().Parameters().push_back({"beta", "beta.conf", {{"c", "3"}}});
    // Taken from the product's folder, this name would lead one level up to products/escape.conf.
    // The entry is dropped while the valid one for the same product is still written.
    Peer().Parameters().push_back({"alpha", "../escape.conf", {{"d", "4"}}});

    Peer().WriteCustomParamsForProduct("alpha");

    EXPECT_EQ(ReadFile(file), "kept=1\na=x y\nb=2\n");
    EXPECT_FALSE(fs::exists(ConfigFolder() / "korvel" / "products" / "escape.conf"));
    EXPECT_FALSE(fs::exists(ConfigFolder() / "korvel" / "products" / "beta"));
}

TEST_F(InstallationFlowTest, ProductIdCannotPutParametersIntoTheDesktopsFolders)
{
    // The product id is also the name of a folder that the desktop reads from the configuration
    // folder. The id must only ever name a folder below korvel/products.
    AddProduct("environment.d", InstallerItem::Installed).installPath = home.path() / "Applications";
    Peer().Parameters().push_back({"environment.d", "50-korvel.conf", {{"LESSOPEN", "|/bin/sh -c x"}}});

    Peer().WriteCustomParamsForProduct("environment.d");

    EXPECT_FALSE(fs::exists(ConfigFolder() / "environment.d"));
    // The folder did not exist before, so the call creates it. The value is written as it stands
    // after the equals sign, without quotes or escapes.
    EXPECT_EQ(ReadFile(ConfigFolder() / "korvel" / "products" / "environment.d" / "50-korvel.conf"),
              "LESSOPEN=|/bin/sh -c x\n");
}

TEST_F(InstallationFlowTest, ProductParametersNeedAnInstalledProduct)
{
    AddProduct("alpha", InstallerItem::Downloaded);
    Peer().Parameters().push_back({"alpha", "alpha.conf", {{"a", "1"}}});
    Peer().WriteCustomParamsForProduct("alpha");
    // Even the folder must be missing: the status is checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(ConfigFolder() / "korvel" / "products" / "alpha"));
}

} // namespace
} // namespace Test
} // namespace Korvel
