/*
 * Drives SplashImageController against a test server and checks two records of each load: the
 * calls its observer gets and the events its tracker gets. A test registers answers under paths,
 * starts a load with their URLs, then lets the pump run the controller's main-thread work until
 * enough images or events have been recorded. Closed gates hold answers back where a test needs a
 * fixed order of arrival. Tests that load several times in a row share one controller and tracker,
 * so they count events or images from where the previous load left off.
 */
#include "logic/logic/SplashImageController.h"

#include "logic/tests/RunFolderCleanup.h"
#include "logic/tests/WorkPump.h"
#include "support/ClearedSettings.h"
#include "support/Files.h"
#include "support/RecordingTracker.h"
#include "support/RedirectServers.h"
#include "support/TestServer.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace {

namespace fs = boost::filesystem;
using Test::Answer;
using Test::AnswerGate;
using Test::ClearedSettings;
using Test::PatternBody;
using Test::ReadFile;
using Test::RecordingTracker;
using Test::RemoveRunFolderFiles;
using Test::RunFolderFiles;
using Test::TestServer;
using Test::TrackedEvent;
using Test::WorkPump;
using Images = std::vector<std::pair<ISplash::Page, std::string>>;

// What the window would receive: one line per call, in call order.
class RecordingObserver : public ISplashImageControllerObserver {
public:
    // Keeps a reference, so the tracker has to outlive the observer.
    explicit RecordingObserver(const RecordingTracker& tracker) : m_tracker(tracker) {}

    std::vector<std::pair<int, std::string>> images; // page (1 for the main image) and bytes
    int loadErrors = 0;
    // Events already tracked when the main image's error callback ran. A value of 1 means only the
    // start event was there, so the failure event came after the callback.
    std::size_t eventsBeforeLoadError = 0;

    void OnMainImageLoaded(std::string&& data) override { images.emplace_back(ISplash::Start, std::move(data)); }
    void OnProgressImageLoaded(ISplash::Page page, std::string&& data) override
    {
        images.emplace_back(page, std::move(data));
    }
    void OnMainImageLoadError() override
    {
        ++loadErrors;
        eventsBeforeLoadError = m_tracker.Events().size();
    }

private:
    const RecordingTracker& m_tracker;
};

TrackedEvent Started(const char* type)
{
    return {"IMAGE_DOWNLOAD_STARTED", {{"IMAGE_TYPE", type}}};
}

TrackedEvent Completed(const char* type)
{
    return {"IMAGE_DOWNLOAD_COMPLETED", {{"IMAGE_TYPE", type}}};
}

// The default empty message still yields a CURL_ERROR parameter, with an empty value. That is the
// form expected for a run without images.
TrackedEvent Failed(const char* type, std::string message = {})
{
    return {"IMAGE_DOWNLOAD_FAILED", {{"IMAGE_TYPE", type}, {"CURL_ERROR", std::move(message)}}};
}

// The image copies in the per-run folder.
std::vector<fs::path> PngCopies()
{
    return RunFolderFiles(".png");
}

class SplashImageControllerTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed. Copies left behind would be counted by the
    // next test that looks at PngCopies.
    void TearDown() override { RemoveRunFolderFiles(".png"); }

    void Load(Images images) { controller.LoadProgressImages(std::move(images)); }

    // Gives the pump the work to do and the condition to stop on. Callers assert the result,
    // because the expectations that follow rely on the condition having been met.
    bool DeliverUntil(const std::function<bool()>& done)
    {
        return pump.RunUntil([this] { controller.DoMainThreadWork(); }, done);
    }

    // The count covers the fixture's whole life, so loops pass the earlier count plus the events
    // they wait for. Using >= keeps a pass that adds several events at once from stepping over the
    // target.
    bool DeliverUntilEvents(std::size_t count)
    {
        return DeliverUntil([this, count] { return tracker->Events().size() >= count; });
    }

    ClearedSettings m_settings{Settings::DebugInfo, Settings::Locale};
    TestServer server;
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    // Needs the tracker above it to exist already, since it is built from the dereferenced
    // pointer.
    RecordingObserver observer{*tracker};
    WorkPump pump;
    // Declared last because it is built from the observer, the tracker and the pump. Members are
    // destroyed in reverse order, so the controller goes first, while everything it was given
    // still exists.
    SplashImageController controller{observer, tracker, pump.Signal()};
};

TEST_F(SplashImageControllerTest, ProgressImagesArriveWithTheirPages)
{
    const std::string four = PatternBody(3000);
    const std::string five = PatternBody(10);
    server.Set("/4.png", Answer::Body(four, "image/png"));
    server.Set("/5.png", Answer::Body(five, "image/png"));
    // An empty body is a successful download: page 6 is expected with zero bytes and no error.
    server.Set("/6.png", Answer::Body("", "image/png"));
    Load({{ISplash::Progress, server.Url("/4.png")},
          {ISplash::Wait, server.Url("/5.png")},
          {ISplash::Ready, server.Url("/6.png")}});

    ASSERT_TRUE(DeliverUntil([this] { return observer.images.size() == 3; }));
    // The three answers may finish in any order, so they are compared by page. A page delivered
    // twice would collapse into one entry and leave the map short of the three expected.
    std::map<int, std::string> byPage(observer.images.begin(), observer.images.end());
    EXPECT_EQ(byPage, (std::map<int, std::string>{{4, four}, {5, five}, {6, ""}}));
    EXPECT_EQ(observer.loadErrors, 0);

    const std::vector<TrackedEvent> events = tracker->Events();
    ASSERT_EQ(events.size(), 6u);
    // All three starts come before the first completion: events 0 to 2 are starts and 3 to 5
    // completions.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i], Started("progress"));
        EXPECT_EQ(events[i + 3], Completed("progress"));
    }
}

TEST_F(SplashImageControllerTest, ImagesAreDeliveredInTheOrderTheyFinish)
{
    // Without the gate the two downloads would race. Held back, the first image can only arrive
    // after the second one has been seen.
    const AnswerGate first = server.SetGated("/first.png", Answer::Body("first"));
    server.Set("/second.png", Answer::Body("second"));
    Load({{ISplash::Progress, server.Url("/first.png")}, {ISplash::Ready, server.Url("/second.png")}});

    ASSERT_TRUE(DeliverUntil([this] { return observer.images.size() == 1; }));
    first.Open();
    ASSERT_TRUE(DeliverUntil([this] { return observer.images.size() == 2; }));
    // The list was given as pages 4 and 6, but delivery is 6 and then 4.
    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{6, "second"}, {4, "first"}}));
}

TEST_F(SplashImageControllerTest, BytesThatAreNoImageAreDeliveredAsTheyAre)
{
    // The length is spelled out because the text contains a zero byte; built from the pointer
    // alone, the string would end there. The count is 25 for the markup, 2 for the line break, 1
    // for the zero and 4 for the tail.
    const std::string text("<html>not an image</html>\r\n\0tail", 32);
    server.Set("/page.png", Answer::Body(text, "text/html"));
    Load({{ISplash::Wait, server.Url("/page.png")}});
    ASSERT_TRUE(DeliverUntil([this] { return !observer.images.empty(); }));
    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{5, text}}));
}

TEST_F(SplashImageControllerTest, FailedImageFailsTheRunAfterEarlierImages)
{
    server.Set("/a.png", Answer::Body("a"));
    const AnswerGate missing = server.SetGated("/b.png", Answer::Status(404));
    // This gate is not opened in the test, so the third image has started but not finished when
    // the second one fails.
    server.SetGated("/c.png", Answer::Body("c"));
    Load({{ISplash::Progress, server.Url("/a.png")},
          {ISplash::Wait, server.Url("/b.png")},
          {ISplash::Ready, server.Url("/c.png")}});

    ASSERT_TRUE(DeliverUntil([this] { return observer.images.size() == 1; }));
    missing.Open();
    // Five events are three starts, the completion of the first image and one failure for the run.
    // The unfinished third image adds no end of its own.
    ASSERT_TRUE(DeliverUntilEvents(5));

    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{4, "a"}}));
    // The observer's error callback belongs to the main image; a failed progress run shows only in
    // the tracker.
    EXPECT_EQ(observer.loadErrors, 0);
    const std::vector<TrackedEvent> events = tracker->Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], Completed("progress"));
    EXPECT_EQ(events[4].name, "IMAGE_DOWNLOAD_FAILED");
    EXPECT_EQ(events[4].Param("IMAGE_TYPE"), "progress");
    EXPECT_NE(events[4].Param("CURL_ERROR").find("404"), std::string::npos) << events[4].Param("CURL_ERROR");
}

TEST_F(SplashImageControllerTest, ImageThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    ::Korvel::Test::RedirectServers servers;
    for (const ::Korvel::Test::RedirectCase& c : ::Korvel::Test::RedirectCases()) {
        SCOPED_TRACE(c.name);
        // Each case adds exactly a start and an end to the shared tracker, hence the wait for two
        // more events.
        const std::size_t before = tracker->Events().size();
        observer.images.clear();

        Load({{ISplash::Progress, servers.Serve(c, "/4.png", Answer::Body("picture", "image/png"))}});
        ASSERT_TRUE(DeliverUntilEvents(before + 2));

        // Asking the servers as well shows that a refused redirect never reached its target, which
        // the failure event alone would not prove.
        EXPECT_EQ(servers.Reached(c, "/4.png"), c.followed);
        EXPECT_EQ(tracker->Events().back().name, c.followed ? "IMAGE_DOWNLOAD_COMPLETED" : "IMAGE_DOWNLOAD_FAILED");
        EXPECT_EQ(observer.images.size(), c.followed ? 1u : 0u);
    }
}

// An image is held in memory up to 8 MiB after decoding; a larger one fails its run.
TEST_F(SplashImageControllerTest, ImageLargerThanEightMebibytesFails)
{
    constexpr std::size_t kCap = 8 * 1024 * 1024;
    Answer endless;
    endless.endless = true;
    // The limit is inclusive: 8388608 bytes pass and 8388609 fail. The endless answer has no
    // complete body to measure, so it can only fail if the transfer is cut while bytes arrive. The
    // compressed one is counted by its 64 MiB of output.
    const std::vector<std::pair<std::string, Answer>> cases = {
        {"AtTheCap", Answer::Body(PatternBody(kCap))},
        {"OneByteMore", Answer::Body(PatternBody(kCap + 1))},
        {"Endless", endless},
        {"InflatesTo64MiB", Answer::GzipBomb(64 * 1024 * 1024)},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        const std::size_t before = tracker->Events().size();
        observer.images.clear();
        server.Set("/" + name + ".png", answer);

        Load({{ISplash::Progress, server.Url("/" + name + ".png")}});
        ASSERT_TRUE(DeliverUntilEvents(before + 2));

        const TrackedEvent end = tracker->Events().back();
        if (name == "AtTheCap") {
            EXPECT_EQ(end, Completed("progress"));
            ASSERT_EQ(observer.images.size(), 1u);
            EXPECT_EQ(observer.images[0].second.size(), kCap);
            continue;
        }
        // The part after the colon is libcurl's text for a write error, which it reports when the
        // receiving callback refuses data. The comparison is exact, so it depends on libcurl's
        // wording.
        EXPECT_EQ(end,
                  Failed("progress", "curl_multi_perform failed: Failed writing received data to disk/application"));
        EXPECT_TRUE(observer.images.empty());
    }
}

TEST_F(SplashImageControllerTest, MainImageArrives)
{
    server.Set("/main.png", Answer::Body("main bytes"));
    controller.LoadMainImage(server.Url("/main.png"));
    ASSERT_TRUE(DeliverUntil([this] { return !observer.images.empty(); }));
    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{1, "main bytes"}}));
    EXPECT_EQ(tracker->Events(), (std::vector<TrackedEvent>{Started("main"), Completed("main")}));
}

TEST_F(SplashImageControllerTest, FailedMainImageIsReportedToTheObserverFirst)
{
    server.Set("/main.png", Answer::Status(500));
    controller.LoadMainImage(server.Url("/main.png"));
    // Waits for the failure event and not for the callback, because the event comes last: once two
    // are recorded, the observer has been told.
    ASSERT_TRUE(DeliverUntilEvents(2));

    EXPECT_EQ(observer.loadErrors, 1);
    EXPECT_EQ(observer.eventsBeforeLoadError, 1u);
    EXPECT_TRUE(observer.images.empty());
    const std::vector<TrackedEvent> events = tracker->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Started("main"));
    EXPECT_EQ(events[1].name, "IMAGE_DOWNLOAD_FAILED");
    EXPECT_EQ(events[1].Param("IMAGE_TYPE"), "main");
    EXPECT_NE(events[1].Param("CURL_ERROR").find("500"), std::string::npos) << events[1].Param("CURL_ERROR");
}

TEST_F(SplashImageControllerTest, NoImagesIsAFailedRunTheObserverDoesNotHear)
{
    // With nothing to download there is no start event, so the failure is the only event and its
    // error text is empty.
    Load({});
    ASSERT_TRUE(DeliverUntilEvents(1));
    EXPECT_EQ(tracker->Events(), std::vector<TrackedEvent>{Failed("progress")});
    EXPECT_TRUE(observer.images.empty());
    EXPECT_EQ(observer.loadErrors, 0);
}

TEST_F(SplashImageControllerTest, LocaleIsPutIntoEveryPlaceholder)
{
    const struct {
        const char* locale; // nullptr: unset
        // The path the server must be asked for once the placeholders are replaced. An unset
        // locale turns them into nothing, so start--locale--.png becomes start.png.
        const char* path;
    } cases[] = {{"de-DE", "/img/de-DE/start-de-DE.png"}, {nullptr, "/img/start.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.locale != nullptr) {
            Settings::Set(Settings::Locale, std::string(c.locale));
        } else {
            Settings::Unset(Settings::Locale);
        }
        // The body is the path itself, so the delivered bytes tell which address was requested.
        server.Set(c.path, Answer::Body(c.path));
        const std::size_t before = observer.images.size();
        const std::string pattern =
            c.locale != nullptr ? "/img/--locale--/start---locale--.png" : "/img/start--locale--.png";
        Load({{ISplash::Progress, server.Url(pattern)}});
        ASSERT_TRUE(DeliverUntil([&] { return observer.images.size() > before; }));
        EXPECT_EQ(observer.images.back().second, c.path);
    }
}

TEST_F(SplashImageControllerTest, DebugInfoLeavesACopyOfEachImage)
{
    Settings::Set(Settings::DebugInfo, true);
    const std::string bytes = PatternBody(5000);
    server.Set("/p.png", Answer::Body(bytes));
    Load({{ISplash::Progress, server.Url("/p.png")}});
    ASSERT_TRUE(DeliverUntil([this] { return !observer.images.empty(); }));

    // No further wait here: the copy has to be on disk by the time the image is delivered.
    const std::vector<fs::path> copies = PngCopies();
    ASSERT_EQ(copies.size(), 1u);
    // The file name ends in the page number, 4 for ISplash::Progress.
    EXPECT_EQ(copies[0].stem().string().substr(copies[0].stem().string().size() - 2), "_4");
    EXPECT_EQ(ReadFile(copies[0]), bytes);
    EXPECT_EQ(observer.images[0].second, bytes);
}

TEST_F(SplashImageControllerTest, DebugInfoOfAnotherTypeStillDeliversTheImage)
{
    // A text where the previous test stores a bool does not switch the copies on, and must not
    // stop the delivery either.
    Settings::Set(Settings::DebugInfo, std::string("yes"));
    server.Set("/p.png", Answer::Body("bytes"));
    Load({{ISplash::Ready, server.Url("/p.png")}});
    ASSERT_TRUE(DeliverUntil([this] { return !observer.images.empty(); }));
    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{6, "bytes"}}));
    EXPECT_TRUE(PngCopies().empty());
}

TEST_F(SplashImageControllerTest, NewLoadReportsTheWaitingRunAsFailed)
{
    server.SetGated("/slow.png", Answer::Body("slow"));
    server.Set("/fast.png", Answer::Body("fast"));
    Load({{ISplash::Progress, server.Url("/slow.png")}});
    // Makes sure the first run is really waiting on the server when the second load replaces it.
    ASSERT_TRUE(server.WaitForRequests("/slow.png", 1, std::chrono::seconds(30)));
    // Takes the first run's start event out of the way, so the next event can be attributed to the
    // second Load.
    ASSERT_TRUE(DeliverUntilEvents(1));

    Load({{ISplash::Wait, server.Url("/fast.png")}});
    // The first run's end is delivered inside the second Load.
    const std::vector<TrackedEvent> during = tracker->Events();
    // Exactly two: the start and the failure of the first run. The start of the second run is not
    // tracked until the work is pumped again.
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[1].name, "IMAGE_DOWNLOAD_FAILED");
    EXPECT_EQ(during[1].Param("IMAGE_TYPE"), "progress");

    ASSERT_TRUE(DeliverUntil([this] { return !observer.images.empty(); }));
    // The abandoned image must not turn up beside the new one.
    EXPECT_EQ(observer.images, (std::vector<std::pair<int, std::string>>{{5, "fast"}}));
}

} // namespace
} // namespace Korvel
