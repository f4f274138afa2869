// The state machine's handlers of the configuration reader, the image
// controller and the window.

#include "StateMachineFixture.h"

#include "utils/Settings.h"
#include "utils/SettingsReaders.h"

#include <glog/logging.h>
#include <gmock/gmock.h>

#include <functional>
#include <utility>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace Korvel {
namespace Test {
namespace {

// Adds to the shared fixture the one step that ends the configuration. The tests call the handlers
// through Peer() in the order the configuration reader would, then compare what reached the
// tracker, the window and the product list.
class EventHandlersTest : public StateMachineTest {
protected:
    // The configuration has been read: every product's size is asked at once,
    // and the start page follows the answers.
    bool FinishConfiguration()
    {
        // Only an installer that holds the bundle's lock asks for sizes.
        Peer().SetInstanceLockTaken(true);
        // This call does not wait for the sizes. They arrive during later passes, so the start
        // page has to be awaited below, and callers assert the result before they read
        // downloadSize.
        Peer().Config().OnConfigReady();
        return PassUntil([this] { return !splash->CallsStartingWith("SetPage(1)").empty(); });
    }
};

// Runs the action on the logging thread as a line holding the text is logged.
class OnLogLine : public google::LogSink {
public:
    // Both members are filled in before the body registers the sink, since from that moment
    // another thread's log line may enter send().
    OnLogLine(std::string text, std::function<void()> action) : m_text(std::move(text)), m_action(std::move(action))
    {
        google::AddLogSink(this);
    }
    // glog keeps the bare pointer, so the sink is withdrawn before the members that send() uses
    // are destroyed.
    ~OnLogLine() override { google::RemoveLogSink(this); }
    // Registration belongs to this object's address. A copy would not be registered, yet its
    // destructor would still call RemoveLogSink.
    OnLogLine(const OnLogLine&) = delete;
    OnLogLine& operator=(const OnLogLine&) = delete;

    using google::LogSink::send;
    // glog holds its own locks during this call, so the action must not log anything itself. The
    // text comes with a length and is read by that length, not up to a terminating null.
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override
    {
        // A plain, case-sensitive search anywhere in the line. The action runs again for each
        // further line that matches, which lets the tests count lines.
        if (std::string(message, length).find(m_text) != std::string::npos) {
            m_action();
        }
    }

private:
    std::string m_text;
    std::function<void()> m_action;
};

// A product with nothing but an id and, if given, an address. Without an address there is no size
// to ask for and downloadSize ends as 0.
InstallerItem Product(const std::string& id, const std::string& url = {})
{
    InstallerItem item;
    item.id = id;
    item.url = url;
    return item;
}

TEST_F(EventHandlersTest, ReceivedProductIsCompletedAndSized)
{
    server.Set("/p/alpha.dmg", Answer::Body(std::string(4321, 'x')));
    InstallerItem item = Product("alpha", server.Url("/p/alpha.dmg"));
    // The two keys differ only in case. "Alpha Suite" is expected as the display name, so the
    // lookup must match case exactly and pass over the first entry.
    item.searchInstalled = {{"Uninstall_Registry_Key_Name", "wrong case"},
                            {"uninstall_registry_key_name", "Alpha Suite"}};
    // An empty id stands for the product itself and becomes "alpha" on arrival, while "other" is
    // kept as written.
    item.runInstalled = {{"", {"--a"}}, {"other", {}}};
    Peer().Config().OnInstallerParsed(std::move(item));

    ASSERT_EQ(Peer().Products().size(), 1u);
    const InstallerItem& product = Peer().Products().front();
    EXPECT_EQ(product.displayName, "Alpha Suite");
    EXPECT_EQ(product.runInstalled[0].id, "alpha");
    EXPECT_EQ(product.runInstalled[1].id, "other");
    EXPECT_EQ(product.status, InstallerItem::Pending);
    EXPECT_EQ(product.lastProcessState, IProcessExecutorObserver::Undefined);

    // A product that brings its own display name keeps it, so the registry key name serves only as
    // a fallback.
    InstallerItem named = Product("beta");
    named.displayName = "Beta";
    named.searchInstalled = {{"uninstall_registry_key_name", "Beta Suite"}};
    Peer().Config().OnInstallerParsed(std::move(named));
    EXPECT_EQ(Peer().Products().back().displayName, "Beta");

    ASSERT_TRUE(FinishConfiguration());
    EXPECT_EQ(Peer().Products().front().downloadSize, 4321u);
    // The product without an address neither gets a size nor holds back the start page.
    EXPECT_EQ(Peer().Products().back().downloadSize, 0u);
}

TEST_F(EventHandlersTest, EveryProductSizeIsAskedAtOnce)
{
    // The first product's size comes only once the last product has been
    // asked: sizes asked one after another would never see that.
    server.SetHandler("/p0.dmg", [this](const Request&) {
        // The wait is bounded: if the last product is not asked within 30 seconds the answer is a
        // 503 without the 100 bytes, so the test fails instead of hanging.
        return server.WaitForRequests("/p5.dmg", 1, std::chrono::seconds(30)) ? Answer::Body(std::string(100, 'x'))
                                                                              : Answer::Status(503);
    });
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/p" + std::to_string(i) + ".dmg";
        // Path 0 is left out because it already has the waiting handler.
        if (i > 0) {
            server.Set(path, Answer::Body(std::string(100 + i, 'x')));
        }
        Peer().Config().OnInstallerParsed(Product("p" + std::to_string(i), server.Url(path)));
    }
    // Nothing waits for the network while the configuration is read.
    EXPECT_TRUE(server.Requests().empty());

    ASSERT_TRUE(FinishConfiguration());

    std::vector<std::uint64_t> sizes;
    for (const InstallerItem& product : Peer().Products()) {
        sizes.push_back(product.downloadSize);
    }
    // Each body has its own length, 100 + i, so a size credited to the wrong product would show.
    // The products share one install order and therefore stay in the order of arrival.
    EXPECT_THAT(sizes, ElementsAre(100u, 101u, 102u, 103u, 104u, 105u));
}

TEST_F(EventHandlersTest, ProductsThatCannotBeToldApartAreDropped)
{
    // The first "alpha" stays. The second is a duplicate, the empty id names nothing, and the
    // other three hold a slash or are "..", so one of six is left.
    for (const std::string id : {"alpha", "", "alpha", "../alpha", "a/b", ".."}) {
        Peer().Config().OnInstallerParsed(Product(id));
    }
    ASSERT_EQ(Peer().Products().size(), 1u);
    EXPECT_EQ(Peer().Products().front().id, "alpha");
}

TEST_F(EventHandlersTest, RosettaSwitchesTheArchitecturePathSegment)
{
    struct Case {
        bool archDependent;
        bool rosetta;
        std::string path;
        std::string expectedPath;
        // Whether PRODUCT_ARCH_CHANGED is expected, which is not the same as the address having
        // changed.
        bool event;
    };
    // Whole path segments are replaced, and all of them: "/a/x64/b/x64/" becomes
    // "/a/arm64/b/arm64/". In "/p_x64.dmg" the text is part of a file name, so the address stays,
    // yet the event is still sent. Either flag being false leaves both address and tracker
    // untouched.
    const Case cases[] = {
        {true, true, "/x64/p.dmg", "/arm64/p.dmg", true},
        {true, true, "/a/x64/b/x64/p.dmg", "/a/arm64/b/arm64/p.dmg", true},
        {true, true, "/p_x64.dmg", "/p_x64.dmg", true},
        {true, false, "/x64/p.dmg", "/x64/p.dmg", false},
        {false, true, "/x64/p.dmg", "/x64/p.dmg", false},
        {true, true, "/arm/p.dmg", "/arm/p.dmg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.rosetta ? " under Rosetta" : "") + (c.archDependent ? " arch-dependent" : ""));
        // Every case reuses the id "alpha", which a machine kept from the previous case would drop
        // as a duplicate. The events also have to start from none.
        Rebuild();
        // The answer is put at the expected address, so the size of 5 bytes below shows that the
        // request went there and not to the original one.
        server.Set(c.expectedPath, Answer::Body("12345"));
        rosetta = c.rosetta;
        InstallerItem item = Product("alpha", server.Url(c.path));
        item.archDependent = c.archDependent;
        Peer().Config().OnInstallerParsed(std::move(item));
        ASSERT_TRUE(FinishConfiguration());

        EXPECT_EQ(Peer().Products().front().url, server.Url(c.expectedPath));
        EXPECT_EQ(Peer().Products().front().downloadSize, 5u);
        if (c.event) {
            ASSERT_THAT(tracker->Events(), testing::SizeIs(1));
            EXPECT_THAT(ParameterTexts(tracker->Events()[0]), ElementsAre("PRODUCT_NAME=alpha"));
            EXPECT_EQ(tracker->Events()[0].name, "PRODUCT_ARCH_CHANGED");
        } else {
            EXPECT_THAT(tracker->Events(), IsEmpty());
        }
    }
}

// With the lock held, each statistics section initializes the tracker and sends two events' worth
// of information across the two calls, one event per call, without touching the window.
TEST_F(EventHandlersTest, StatisticsSectionStartsTheBundleReport)
{
    Peer().SetInstanceLockTaken(true);
    Peer().Config().OnStatisticsParsed("http://127.0.0.1:1/stats", "bundle-1");
    // Set between the two calls: the first event reports UNDEFINED for the missing setting and the
    // second reports Chromium, so the value is read anew at each call.
    Settings::Set(Settings::PreferredBrowser, std::string("Chromium"));
    Peer().Config().OnStatisticsParsed("http://127.0.0.1:1/stats2", "bundle-2");

    EXPECT_THAT(tracker->Initializations(),
                ElementsAre(std::make_pair(std::string("http://127.0.0.1:1/stats"), std::string("bundle-1")),
                            std::make_pair(std::string("http://127.0.0.1:1/stats2"), std::string("bundle-2"))));
    const auto events = tracker->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(ParameterTexts(events[0]), ElementsAre("INITIALIZATION_TIME=1", "PREFERRED_BROWSER=UNDEFINED"));
    EXPECT_THAT(ParameterTexts(events[1]), ElementsAre("INITIALIZATION_TIME=1", "PREFERRED_BROWSER=Chromium"));
    EXPECT_THAT(splash->Calls(), IsEmpty());
}

TEST_F(EventHandlersTest, RefusedLockShowsTheAlreadyRunningAlert)
{
    Peer().SetInstanceLockTaken(false);
    // Logged first, then reported, then shown: what had happened by the line and by the alert.
    std::vector<std::string> sentByLine;
    std::vector<std::string> shownByLine;
    std::vector<std::string> sentByAlert;
    int lines = 0;
    // Declared after the variables its action refers to, so it is destroyed, and the sink removed,
    // before they are.
    const OnLogLine line("already installing", [&] {
        ++lines;
        sentByLine = EventNames(*tracker);
        shownByLine = splash->Calls();
    });
    // The responder sees the call by its text. Comparing rfind at position 0 with 0 tests for a
    // prefix, so the argument in brackets does not matter.
    splash->SetResponder([&](const std::string& call) {
        if (call.rfind("ShowInstallerAlreadyRunningDialog", 0) == 0) {
            sentByAlert = EventNames(*tracker);
        }
    });
    Peer().Config().OnStatisticsParsed("http://127.0.0.1:1/stats", "bundle");
    // The start is reported even though the lock was refused, and the repeated installation
    // follows as a second event.
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_STARTED", "BUNDLE_INSTALL_REPEATED_DETECTED"));
    EXPECT_THAT(splash->Calls(), ElementsAre("ShowInstallerAlreadyRunningDialog(Korvel Zentaro)"));
    EXPECT_THAT(sentByLine, ElementsAre("BUNDLE_INSTALL_STARTED"));
    EXPECT_THAT(shownByLine, IsEmpty());
    EXPECT_THAT(sentByAlert, ElementsAre("BUNDLE_INSTALL_STARTED", "BUNDLE_INSTALL_REPEATED_DETECTED"));
    // The alert by itself does not move the state.
    EXPECT_EQ(Peer().State(), InstallerLogic::Configuring);

    // The configuration read to its end shows no second alert and never offers Install.
    Peer().Config().OnConfigReady();
    Peer().SetState(InstallerLogic::Reserved3);
    Peer().Pass();
    // The rest of the configuration and one more pass add the page and nothing else, so the alert
    // already shown is remembered.
    EXPECT_THAT(splash->Calls(), ElementsAre("ShowInstallerAlreadyRunningDialog(Korvel Zentaro)", "SetPage(1)"));
    EXPECT_EQ(lines, 1);
}

// Without a statistics section the refusal is first acted on after the configuration has been
// read. The order is therefore the reverse of the previous test: the page comes first, then the
// alert.
TEST_F(EventHandlersTest, RefusedLockWithoutStatisticsSectionShowsTheAlertOnceTheConfigurationIsRead)
{
    Peer().SetInstanceLockTaken(false);
    int lines = 0;
    std::vector<std::string> shownByLine;
    const OnLogLine line("already installing", [&] {
        ++lines;
        shownByLine = splash->Calls();
    });
    Peer().Config().OnInstallerParsed(Product("alpha"));
    Peer().Config().OnConfigReady();
    Peer().SetState(InstallerLogic::Reserved3);
    Peer().Pass();
    EXPECT_THAT(splash->Calls(), ElementsAre("SetPage(1)", "ShowInstallerAlreadyRunningDialog(Korvel Zentaro)"));
    // Logged once, before the alert.
    EXPECT_EQ(lines, 1);
    // The snapshot taken at the log line holds the page but not yet the alert.
    EXPECT_THAT(shownByLine, ElementsAre("SetPage(1)"));
    // No statistics section, so no tracker to report to.
    EXPECT_THAT(tracker->Events(), IsEmpty());
}

// A name from the configuration is stored only where the setting has no value yet: the build name
// is already set and stays, the module name is not and is taken.
TEST_F(EventHandlersTest, CommandLineNamesWinOverTheConfiguration)
{
    Settings::Set(Settings::BuildName, std::string("from-command-line"));
    Peer().Config().OnBuildNameParsed("from-configuration");
    Peer().Config().OnModuleNameParsed("");
    EXPECT_EQ(StrictSetting<std::string>(Settings::BuildName), "from-command-line");
    // The configuration's empty name is stored, not left unset.
    EXPECT_TRUE(Settings::Get(Settings::ModuleName).has_value());
    EXPECT_EQ(StrictSetting<std::string>(Settings::ModuleName), "");
}

TEST_F(EventHandlersTest, ConfigurationReadySortsStablyAndShowsTheStartPage)
{
    Peer().SetInstanceLockTaken(true);
    // Orders sort ascending and may be negative, so "e" with -1 leads. Equal orders keep their
    // arrival: "a" before "b" at 1, "c" before "d" at 2.
    const std::pair<std::string, int> orders[] = {{"c", 2}, {"a", 1}, {"d", 2}, {"b", 1}, {"e", -1}};
    for (const auto& [id, order] : orders) {
        InstallerItem item = Product(id);
        item.installOrder = order;
        Peer().Config().OnInstallerParsed(std::move(item));
    }
    Peer().Config().OnSplashImageParsed(ISplash::Start, "start.png");
    Peer().Config().OnSplashImageParsed(ISplash::Progress, "progress.png");
    Peer().Config().OnSplashImageParsed(ISplash::Ready, "ready.png");
    Peer().Config().OnConfigReady();

    std::vector<std::string> ids;
    for (const InstallerItem& product : Peer().Products()) {
        ids.push_back(product.id);
    }
    EXPECT_THAT(ids, ElementsAre("e", "a", "b", "c", "d"));
    // The start image is not among the progress images; the other two are kept in the order they
    // were parsed.
    EXPECT_THAT(Peer().ProgressImages(), ElementsAre(std::make_pair(ISplash::Progress, std::string("progress.png")),
                                                     std::make_pair(ISplash::Ready, std::string("ready.png"))));
    // The start page waits for the sizes; the loop refreshes the window's
    // product information after the pass that shows it.
    EXPECT_THAT(splash->Calls(), IsEmpty());
    ASSERT_TRUE(PassUntil([this] { return !splash->CallsStartingWith("UpdateInstallerInfo").empty(); }));
    EXPECT_THAT(splash->Calls(), ElementsAre("SetPage(1)", "UpdateInstallerInfo()"));
}

// A failed configuration and a failed main image are handled alike, and the second failure is
// neither merged with the first nor suppressed: two events, two alerts.
TEST_F(EventHandlersTest, FailuresToFetchShowTheNoConnectionAlert)
{
    Peer().Config().OnConfigError();
    Peer().Images().OnMainImageLoadError();
    EXPECT_THAT(EventNames(*tracker), ElementsAre("NO_CONNECTION_POPUP_SHOWN", "NO_CONNECTION_POPUP_SHOWN"));
    EXPECT_THAT(splash->Calls(), ElementsAre("ShowNoConnectionError()", "ShowNoConnectionError()"));

    Peer().Images().OnMainImageLoaded("start image");
    Peer().Images().OnProgressImageLoaded(ISplash::Wait, "wait image");
    // The recorded call shows ISplash::Wait as its number, 5. Looking at the last call alone
    // leaves the earlier alerts out of the comparison.
    EXPECT_EQ(splash->Calls().back(), "SetProgressImage(5, wait image)");
}

TEST_F(EventHandlersTest, WindowEventsReportTheUsersChoices)
{
    struct Case {
        std::function<void(ISplashEventObserver&)> raise;
        std::string event;
    };
    const Case cases[] = {
        {[](ISplashEventObserver& w) { w.OnEulaOpenSucceeded(); }, "BUNDLE_EULA_REQUESTED RESULT=SUCCEEDED"},
        {[](ISplashEventObserver& w) { w.OnEulaOpenFailed(); }, "BUNDLE_EULA_REQUESTED RESULT=FAILED"},
        {[](ISplashEventObserver& w) { w.OnEulaShown(); }, "BUNDLE_EULA_SHOWN"},
        {[](ISplashEventObserver& w) { w.OnEulaHidden(); }, "BUNDLE_EULA_HIDDEN"},
        {[](ISplashEventObserver& w) { w.OnConsentCheckboxStateChanged(true); },
         "BUNDLE_EULA_ACCEPTED ACCEPTANCE_RESULT=YES"},
        {[](ISplashEventObserver& w) { w.OnConsentCheckboxStateChanged(false); },
         "BUNDLE_EULA_ACCEPTED ACCEPTANCE_RESULT=NO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // A fresh machine and tracker for each case, so that exactly one event can be demanded.
        Rebuild();
        c.raise(Peer().Window());
        ASSERT_EQ(tracker->Events().size(), 1u);
        // Name and parameters are joined with spaces to compare with one string, as in
        // "BUNDLE_EULA_SHOWN" without parameters or "BUNDLE_EULA_REQUESTED RESULT=FAILED" with
        // one.
        std::string text = tracker->Events()[0].name;
        for (const std::string& parameter : ParameterTexts(tracker->Events()[0])) {
            text += " " + parameter;
        }
        EXPECT_EQ(text, c.event);
    }
}

TEST_F(EventHandlersTest, ExitIsReportedOnlyWhileTheInstallationCanStillBeCancelled)
{
    struct Case {
        InstallerLogic::State state;
        bool cancelledEvent;
    };
    // The cancellation is reported up to and including Working. From ReadyRequested on, leaving is
    // no longer a cancellation, though the state still becomes Exiting.
    const Case cases[] = {
        {InstallerLogic::Configuring, true}, {InstallerLogic::StartRequested, true},
        {InstallerLogic::Working, true},     {InstallerLogic::ReadyRequested, false},
        {InstallerLogic::Exiting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Rebuild();
        Peer().SetState(c.state);
        // A count other than zero shows that the event carries the machine's own number and that
        // the two error counts are not swapped.
        Peer().SetFailedDownloads(2);
        Peer().Window().OnExitButtonPressed();
        // The second press finds the state already at Exiting and must add no event, which is why
        // one event is still expected.
        Peer().Window().OnExitButtonPressed();

        EXPECT_EQ(Peer().State(), InstallerLogic::Exiting);
        if (c.cancelledEvent) {
            ASSERT_EQ(tracker->Events().size(), 1u);
            EXPECT_EQ(tracker->Events()[0].name, "BUNDLE_INSTALL_CANCELLED");
            EXPECT_THAT(ParameterTexts(tracker->Events()[0]),
                        ElementsAre("DOWNLOAD_ERROR_COUNT=2", "INSTALL_ERROR_COUNT=0"));
        } else {
            EXPECT_THAT(tracker->Events(), IsEmpty());
        }
    }
}

TEST_F(EventHandlersTest, StateOnlyMovesForward)
{
    struct Case {
        InstallerLogic::State from;
        std::function<void(ISplashEventObserver&)> press;
        InstallerLogic::State to;
    };
    const auto start = [](ISplashEventObserver& w) { w.OnStartButtonPressed(); };
    const auto ready = [](ISplashEventObserver& w) { w.OnReadyButtonPressed(); };
    // Start is taken from Configuring but ignored once work is under way. Ready may skip states,
    // even straight from Configuring. Nothing leads out of Exiting.
    const Case cases[] = {
        {InstallerLogic::Configuring, start, InstallerLogic::StartRequested},
        {InstallerLogic::Working, start, InstallerLogic::Working},
        {InstallerLogic::Exiting, start, InstallerLogic::Exiting},
        {InstallerLogic::Configuring, ready, InstallerLogic::ReadyRequested},
        {InstallerLogic::Working, ready, InstallerLogic::ReadyRequested},
        {InstallerLogic::Exiting, ready, InstallerLogic::Exiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Rebuild();
        Peer().SetState(c.from);
        c.press(Peer().Window());
        EXPECT_EQ(Peer().State(), c.to);
    }
}

// The setting does not replace the normal start: when the handler returns, the state has moved to
// StartRequested just as it does without the setting.
TEST_F(EventHandlersTest, CrashReportingTestRunsBeforeTheStartIsTaken)
{
    Settings::Set(Settings::TestCrash, true);
    Peer().Window().OnStartButtonPressed();
    EXPECT_EQ(Peer().State(), InstallerLogic::StartRequested);
}

} // namespace
} // namespace Test
} // namespace Korvel
