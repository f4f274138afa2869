// The download half of the state machine: the disk-space check, the download
// files, the downloader's reports and the download retry policy, with the real
// downloader against the loopback server.

#include "StateMachineFixture.h"

#include "support/RedirectServers.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace Korvel {
namespace Test {
namespace {

// Starts each test in the Working state with an installation folder under the test's home. Tests
// mostly call the logic through Peer() and then read what the fake window (splash) and the event
// tracker recorded. Rebuild() starts over within a test; the tests whose downloads must run set
// Working again after it.
class DownloadFlowTest : public StateMachineTest {
protected:
    DownloadFlowTest()
    {
        Settings::Set(Settings::InstallFolder, home.path() / "Applications");
        Peer().SetState(InstallerLogic::Working);
    }

    // Presses Try Again for every retry sheet, so that a test can run through the whole retry
    // policy unattended. It must be called before the downloads start.
    void AnswerRetrySheetsWithTryAgain()
    {
        splash->SetResponder([this](const std::string& call) {
            // A prefix test: rfind with position 0 can match only at the start of the recorded
            // call, whatever arguments follow.
            if (call.rfind("ShowRetryDialog", 0) == 0) {
                splash->Observer().OnRetryPressed();
            }
        });
    }
};

TEST_F(DownloadFlowTest, RequirementIsFiveTimesTheSizesStillToInstall)
{
    // Neither HEAD nor GET tells a length here, so the product's size stays 0 and adds nothing to
    // the sum.
    server.Set("/unknown.dmg", [] {
        Answer answer = Answer::Body("size never announced");
        answer.noContentLength = true;
        answer.headNotAllowed = true;
        return answer;
    }());
    // Only pending and downloaded products count: 100 + 0 + 50 = 150, times five gives the 750
    // expected below. Installed (70) and skipped (30) products need no more room.
    AddProduct("installed", InstallerItem::Installed, 70);
    AddProduct("pending", InstallerItem::Pending, 100);
    AddProduct("unknown", InstallerItem::Pending, 0);
    AddProduct("skipped", InstallerItem::Skipped, 30);
    AddProduct("downloaded", InstallerItem::Downloaded, 50);

    struct Case {
        std::uint64_t tempFree;
        std::uint64_t installFree;
        bool shortOfSpace;
        std::string sheet;
        std::uint64_t available;
    };
    const std::string temp = Peer().TempDir().string();
    const std::string install = (home.path() / "Applications").string();
    // Exactly 750 bytes are enough and 749 are not. The second row is short in both folders, yet
    // reports only the temporary one, which is asked first; the third passes there and fails for
    // the installation folder.
    const Case cases[] = {
        {750, 750, false, "", 0},
        {749, 0, true, "ShowNotEnoughDiskSpaceDialog(" + temp + ", 750, 749)", 749},
        {UINT64_MAX, 10, true, "ShowNotEnoughDiskSpaceDialog(" + install + ", 750, 10)", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        tempFreeBytes = c.tempFree;
        installFreeBytes = c.installFree;
        // The window and the tracker keep their records from row to row, so each row compares
        // against the counts from before its own check.
        const auto callsBefore = splash->Calls().size();
        const auto eventsBefore = tracker->Events().size();
        freeSpaceQueries.clear();

        EXPECT_EQ(Peer().NotEnoughDiskSpaceAvailable(), c.shortOfSpace);

        const auto calls = splash->Calls();
        const auto events = tracker->Events();
        if (c.shortOfSpace) {
            ASSERT_EQ(calls.size(), callsBefore + 1);
            EXPECT_EQ(calls.back(), c.sheet);
            ASSERT_EQ(events.size(), eventsBefore + 1);
            EXPECT_THAT(ParameterTexts(events.back()),
                        ElementsAre("REQUIRED_BYTES=750", "AVAILABLE_BYTES=" + std::to_string(c.available)));
            EXPECT_EQ(events.back().name, "NOT_ENOUGH_DISK_SPACE");
        } else {
            EXPECT_EQ(calls.size(), callsBefore);
            EXPECT_EQ(events.size(), eventsBefore);
        }
    }
    // A short temporary folder ends the check: the installation folder is not asked.
    tempFreeBytes = 1;
    freeSpaceQueries.clear();
    Peer().NotEnoughDiskSpaceAvailable();
    // One query only, for the temporary folder, although the installation folder's figure is still
    // the 10 bytes left from the last row.
    EXPECT_THAT(freeSpaceQueries, ElementsAre(Peer().TempDir()));
    // The unknown size is asked again at every check.
    EXPECT_GE(server.RequestsTo("/unknown.dmg").size(), 4u);
}

TEST_F(DownloadFlowTest, RequirementSaturatesInsteadOfWrappingAround)
{
    const std::string temp = Peer().TempDir().string();
    const std::string most = std::to_string(UINT64_MAX);
    // 5 x 3689348814741910324 and 2^63 + 2^63 do not fit in 64 bits.
    const std::vector<std::vector<std::uint64_t>> cases = {{3689348814741910324ULL}, {1ULL << 63, 1ULL << 63}};
    for (const auto& sizes : cases) {
        SCOPED_TRACE(sizes.size());
        Rebuild();
        // More than either wrapped value, so a wrapped requirement would pass the check and show
        // no sheet.
        tempFreeBytes = 1000;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            AddProduct("p" + std::to_string(i), InstallerItem::Pending, sizes[i]);
        }

        EXPECT_TRUE(Peer().NotEnoughDiskSpaceAvailable());

        EXPECT_THAT(splash->Calls(), ElementsAre("ShowNotEnoughDiskSpaceDialog(" + temp + ", " + most + ", 1000)"));
        ASSERT_THAT(tracker->Events(), testing::SizeIs(1));
        EXPECT_THAT(ParameterTexts(tracker->Events()[0]),
                    ElementsAre("REQUIRED_BYTES=" + most, "AVAILABLE_BYTES=1000"));
    }
}

TEST_F(DownloadFlowTest, DiskCheckStopsWaitingForSizesWhenTheUserLeaves)
{
    Answer never = Answer::Body(SignedImageBytes("alpha"));
    never.delay = std::chrono::minutes(5);
    server.Set("/alpha.dmg", never);
    AddProduct("alpha", InstallerItem::Pending, 0);
    // With no space at all, a check that went on after the exit would have to show the sheet.
    tempFreeBytes = 0;

    // The check runs on a thread of its own, as on the logic thread; the test acts as the window.
    auto check = std::async(std::launch::async, [this] { return Peer().NotEnoughDiskSpaceAvailable(); });
    // Waits until the size request has reached the server, so that the exit comes while the check
    // is blocked on the answer and not before it.
    ASSERT_TRUE(server.WaitForRequests("/alpha.dmg", 1, kWait));
    Peer().Window().OnExitButtonPressed();

    // The check gives up at once: no sheet, no event but the cancellation.
    ASSERT_EQ(check.wait_for(kWait), std::future_status::ready);
    // True here means "do not start the downloads", although no shortage was measured. A caller
    // cannot read it as proof that a sheet was shown.
    EXPECT_TRUE(check.get());
    EXPECT_THAT(splash->Calls(), IsEmpty());
    EXPECT_THAT(EventNames(*tracker), ElementsAre("BUNDLE_INSTALL_CANCELLED"));
}

TEST_F(DownloadFlowTest, ProductThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    ::Korvel::Test::RedirectServers servers;
    for (const ::Korvel::Test::RedirectCase& c : ::Korvel::Test::RedirectCases()) {
        SCOPED_TRACE(c.name);
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        InstallerItem& product = AddProduct("alpha", InstallerItem::Pending);
        // Replaces the URL that AddProduct chose with the start of the redirect, before anything
        // is requested.
        product.url = servers.Serve(c, "/alpha.dmg", Answer::Body(SignedImageBytes("alpha")));

        Peer().StartDownloadingInstallers();
        // The first run ends with one of these two events. Stopping there keeps the automatic
        // retry out of the counts below.
        ASSERT_TRUE(PassUntil([&] {
            return !EventsNamed(*tracker, "BUNDLE_DOWNLOAD_FINISHED").empty() ||
                   !EventsNamed(*tracker, "BUNDLE_DOWNLOAD_ERROR").empty();
        }));

        EXPECT_EQ(servers.Reached(c, "/alpha.dmg"), c.followed);
        // A followed redirect gives one finished event and no error, a refused one the reverse.
        EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED").size(), c.followed ? 1u : 0u);
        EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_ERROR").size(), c.followed ? 0u : 1u);
    }
}

// A product server whose HEAD and GET announce lengths of their own and whose
// body never ends: the image never grows past the size that the disk-space
// check counted, or, when it counted none, past the ceiling or a fifth of the
// temporary folder's free space; a GET announcing more is refused before its
// first byte, and its length becomes the product's size, which the next
// attempt's check counts.
TEST_F(DownloadFlowTest, ImageNeverOutgrowsTheSizeTheDiskCheckCounted)
{
    const std::string image = SignedImageBytes("alpha");
    const std::uint64_t size = image.size();
    // Far above the image's size, so that a body held only to the ceiling
    // would show; far below the larger length.
    const std::uint64_t ceiling = 4 * 1024 * 1024;
    const std::uint64_t larger = 64 * 1024 * 1024;
    // Room for five times the ceiling, not for five times the larger length.
    const std::uint64_t roomy = 5 * ceiling;
    // A fifth of this is far below the ceiling.
    const std::uint64_t small = 100 * 1024;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> head;
        std::optional<std::uint64_t> get;
        bool finishes;
        // The bytes written: all of them for a finished download, at most these for a failed one.
        std::uint64_t written;
        std::uint64_t sizeAfter;
        // The temporary folder's free space.
        std::uint64_t free;
    };
    // The limit is the counted size if HEAD gave one, else the smaller of the ceiling and a fifth
    // of the free space. With 5 * size - 1 bytes free the fifth is size - 1, so an announced size
    // is refused by a single byte; with 5 * small + 4 the division rounds down to small. A size
    // learned from a refused GET stays with the product, while a product with no announced length
    // keeps 0.
    const Case cases[] = {
        {"HeadAndGetAgree", size, size, true, size, size, roomy},
        {"GetAnnouncesMore", size, larger, false, 0, larger, roomy},
        {"GetAnnouncesNothing", size, std::nullopt, false, size, size, roomy},
        {"OnlyGetAnnounces", std::nullopt, size, true, size, size, roomy},
        {"OnlyGetAnnouncesMoreThanTheCeiling", std::nullopt, larger, false, 0, larger, roomy},
        {"OnlyGetAnnouncesMoreThanAFifthOfTheFreeSpace", std::nullopt, size, false, 0, size, 5 * size - 1},
        {"NothingAnnounced", std::nullopt, std::nullopt, false, ceiling, 0, roomy},
        {"NothingAnnouncedOnASmallDisk", std::nullopt, std::nullopt, false, small, 0, 5 * small + 4},
    };
    // Lowers the limit for images of unknown size, so that the test moves at most 4 MiB and not a
    // production-sized amount.
    unknownImageSizeCeiling = ceiling;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row and the image are captured by value, because the server calls the handler later,
        // from outside this loop body.
        server.SetHandler("/alpha.dmg", [c, image](const Request& request) {
            if (request.method == "HEAD") {
                // A row without a HEAD length answers 405, which leaves the size unknown when the
                // disk check asks.
                Answer head = c.head ? Answer::Body(image) : Answer::Status(405);
                head.announcedLength = c.head;
                return head;
            }
            Answer endless = Answer::Body(image);
            // The body goes on after the image. A GET that announces the image's size still
            // finishes, since the client stops reading at the announced length; without a length
            // only the limit can end it.
            endless.endless = true;
            endless.announcedLength = c.get;
            return endless;
        });
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        AddProduct("alpha", InstallerItem::Pending, 0);
        tempFreeBytes = c.free;

        Peer().StartDownloadingInstallers();
        const fs::path file = Peer().Products().front().downloadFile;
        // A second name keeps the bytes when a failed download's file is deleted.
        const fs::path written = file.string() + ".written";
        // The download file already exists when StartDownloadingInstallers returns. The link has
        // to be made before PassUntil handles the failure, which deletes the file.
        fs::create_hard_link(file, written);
        ASSERT_TRUE(PassUntil([&] {
            return !EventsNamed(*tracker, "BUNDLE_DOWNLOAD_FINISHED").empty() ||
                   !EventsNamed(*tracker, "BUNDLE_DOWNLOAD_ERROR").empty();
        }));

        if (c.finishes) {
            EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED").size(), 1u);
            EXPECT_EQ(ReadFile(written), image);
        } else {
            EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_ERROR").size(), 1u);
            // An upper bound, since a stopped transfer may have written less. For a GET that
            // announces too much the bound is 0: nothing may reach the disk.
            EXPECT_LE(fs::file_size(written), c.written);
            EXPECT_FALSE(fs::exists(file));
        }
        EXPECT_EQ(Peer().Products().front().downloadSize, c.sizeAfter);
        // The automatic retry's check counts the new size.
        std::vector<std::string> required;
        for (const TrackedEvent& shortOfSpace : EventsNamed(*tracker, "NOT_ENOUGH_DISK_SPACE")) {
            required.push_back(shortOfSpace.Param("REQUIRED_BYTES"));
        }
        // The retry needs five times the size now known. For GetAnnouncesMore that is 5 * 67108864
        // = 335544320 bytes against 20971520 free, so one event is expected; a size of 0 requires
        // nothing and gives none.
        EXPECT_EQ(required, 5 * c.sizeAfter > c.free ? std::vector<std::string>{std::to_string(5 * c.sizeAfter)}
                                                     : std::vector<std::string>{});
        // The product knows nothing of this second name, so the test has to delete it.
        fs::remove(written);
    }
}

// A product whose server answers with an error page, or with a redirect
// whose body is a page of its own, until the operator puts the image in
// place: neither page's length becomes the product's size nor shows as
// progress, so one Try Again installs the image.
TEST_F(DownloadFlowTest, ErrorAndRedirectRepliesNeverBecomeTheSizeSoOneTryAgainInstalls)
{
    const std::string image = SignedImageBytes("alpha");
    for (const bool redirected : {false, true}) {
        SCOPED_TRACE(redirected ? "redirected with a body of its own" : "not found");
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        // Set by the window's responder and read by the server's handler, hence atomic. Both
        // lambdas share ownership, so the flag outlives this pass of the loop for as long as
        // either is kept.
        auto inPlace = std::make_shared<std::atomic<bool>>(false);
        const auto stored = [inPlace, image](const Request&) {
            return *inPlace ? Answer::Body(image) : Answer::Status(404, "no");
        };
        if (redirected) {
            // The redirect carries 153 bytes of its own. Were their length taken for the image's
            // size, the limit and the progress would be computed from 153.
            server.Set("/alpha.dmg", Answer::Redirect("/stored.dmg", 302, PatternBody(153)));
            server.SetHandler("/stored.dmg", stored);
        } else {
            server.SetHandler("/alpha.dmg", stored);
        }
        splash->SetResponder([this, inPlace](const std::string& call) {
            // The image is put in place before the button is pressed, so the run started by the
            // press already finds it.
            if (call.rfind("ShowRetryDialog", 0) == 0) {
                *inPlace = true;
                splash->Observer().OnRetryPressed();
            }
        });
        AddProduct("alpha", InstallerItem::Pending, 0);

        Peer().StartDownloadingInstallers();
        ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

        const auto calls = splash->Calls();
        EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"), testing::SizeIs(1));
        // Nothing showed as progress before the image was in place.
        const auto sheet = std::find_if(calls.begin(), calls.end(),
                                        [](const std::string& call) { return call.rfind("ShowRetryDialog", 0) == 0; });
        // Looks just at the calls before the sheet; progress after it belongs to the run that
        // succeeds.
        EXPECT_TRUE(std::none_of(calls.begin(), sheet, [](const std::string& call) {
            return call.rfind("UpdateProgress", 0) == 0;
        })) << testing::PrintToString(calls);
        EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha"));
        EXPECT_EQ(Peer().Products().front().downloadSize, image.size());
        const auto finished = EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED");
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].Param("TOTAL_SIZE"), std::to_string(image.size()));
        // The first run and its automatic retry both fail before the sheet appears; the third run,
        // after Try Again, succeeds.
        EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_ERROR").size(), 2u);
    }
}

TEST_F(DownloadFlowTest, NoPendingProductStartsNothingNotEvenTheDiskCheck)
{
    // A product already downloaded does not count as pending, so there is no run to make room for.
    AddProduct("alpha", InstallerItem::Downloaded, 10);
    Peer().StartDownloadingInstallers();
    EXPECT_THAT(freeSpaceQueries, IsEmpty());
    EXPECT_THAT(tracker->Events(), IsEmpty());
}

TEST_F(DownloadFlowTest, ShortOfSpaceStartsNoDownloadUntilTryAgain)
{
    server.Set("/alpha.dmg", Answer::Body(SignedImageBytes("alpha")));
    AddProduct("alpha", InstallerItem::Pending, 1000);
    // The product needs 5 * 1000 = 5000 bytes, so 10 fall short.
    tempFreeBytes = 10;
    Peer().StartDownloadingInstallers();
    // A refused start leaves the product pending, which is what lets Try Again pick it up.
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Pending);
    EXPECT_THAT(splash->CallsStartingWith("ShowNotEnoughDiskSpaceDialog"), testing::SizeIs(1));

    // Try Again repeats the disk check, so the new figure has to be in place before the press.
    tempFreeBytes = UINT64_MAX;
    splash->Observer().OnRetryPressed();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));
    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha"));
}

TEST_F(DownloadFlowTest, DownloadFilesCarryTheSelvidAndBrowserTags)
{
    // Read from the machine that runs the test, so the expectation holds for whichever browser is
    // preferred there.
    const std::string browserTag = Util::GetPreferredBrowserInfo().tag;
    struct Case {
        std::string selvid;
        std::string tag;
    };
    // Without a selvid the name ends in the browser tag alone, with no _W part. Dots and slashes
    // each become an underscore: the six characters of "../../" turn into six underscores, so the
    // value cannot lead out of the temporary folder.
    const Case cases[] = {
        {"", browserTag},
        {"0123abcd", "_W0123abcd_" + browserTag},
        {"../../x/y", "_W______x_y_" + browserTag},
        {"a.b", "_Wa_b_" + browserTag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selvid);
        Rebuild();
        Peer().SetState(InstallerLogic::Working);
        // The empty row removes the setting instead of storing an empty string.
        if (c.selvid.empty()) {
            Settings::Unset(Settings::Selvid);
        } else {
            Settings::Set(Settings::Selvid, c.selvid);
        }
        AddProduct("alpha", InstallerItem::Pending);
        AddProduct("beta", InstallerItem::Pending);
        // No image is served and no event awaited: names and states are set before this call
        // returns.
        Peer().StartDownloadingInstallers();

        const fs::path first = Peer().Products().front().downloadFile;
        const fs::path second = Peer().Products().back().downloadFile;
        EXPECT_NE(first, second);
        for (const fs::path& file : {first, second}) {
            EXPECT_EQ(file.parent_path(), Peer().TempDir());
            EXPECT_EQ(file.extension(), ".dmg");
            const std::string stem = file.stem().string();
            // Guards the subtraction below, which would wrap for a stem shorter than the tag and
            // make substr throw.
            ASSERT_GE(stem.size(), c.tag.size());
            EXPECT_EQ(stem.substr(stem.size() - c.tag.size()), c.tag);
        }
        EXPECT_EQ(StatusOf("alpha"), InstallerItem::Downloading);
    }
}

TEST_F(DownloadFlowTest, SuccessfulRunReportsEveryProductThenInstalls)
{
    const std::map<std::string, std::string> images = {{"alpha", SignedImageBytes("alpha")},
                                                       {"beta", SignedImageBytes("beta")}};
    server.Set("/alpha.dmg", Answer::Body(images.at("alpha")));
    server.Set("/beta.dmg", Answer::Body(images.at("beta")));
    AddProduct("alpha", InstallerItem::Pending);
    AddProduct("beta", InstallerItem::Pending);

    Peer().StartDownloadingInstallers();
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

    EXPECT_THAT(runner->Names(IProcessExecutorObserver::Install), ElementsAre("alpha", "beta"));
    EXPECT_EQ(ReadFile(Peer().Products().front().downloadFile), images.at("alpha"));
    const auto started = EventsNamed(*tracker, "PRODUCT_DOWNLOAD_STARTED");
    ASSERT_EQ(started.size(), 2u);
    // The start event goes out with size 0, as the products were added without a size; the real
    // one appears in the finished event.
    EXPECT_THAT(ParameterTexts(started[0]), ElementsAre("PRODUCT_NAME=alpha", "TOTAL_SIZE=0"));
    for (const TrackedEvent& finished : EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED")) {
        SCOPED_TRACE(finished.Param("PRODUCT_NAME"));
        const std::size_t size = images.at(finished.Param("PRODUCT_NAME")).size();
        EXPECT_EQ(finished.Param("TOTAL_SIZE"), std::to_string(size));
        EXPECT_EQ(finished.Param("ERROR_COUNT"), "0");
        const std::uint64_t seconds = std::stoull(finished.Param("TIME_ELAPSED"));
        // The time is reported as one second at least, so the division below cannot be by zero;
        // the speed is the integer quotient.
        EXPECT_GE(seconds, 1u);
        EXPECT_EQ(finished.Param("AVERAGE_SPEED"), std::to_string(size / seconds));
    }
    const auto bundle = EventsNamed(*tracker, "BUNDLE_DOWNLOAD_FINISHED");
    ASSERT_EQ(bundle.size(), 1u);
    // The bundle's total is the sum of both images, although neither size was given in advance.
    EXPECT_EQ(bundle[0].Param("TOTAL_SIZE"), std::to_string(images.at("alpha").size() + images.at("beta").size()));
    EXPECT_EQ(bundle[0].Param("ERROR_COUNT"), "0");
    EXPECT_EQ(EventsNamed(*tracker, "BUNDLE_DOWNLOAD_STARTED").size(), 1u);
    // Wait when the downloads have finished, and again as each installation starts.
    EXPECT_THAT(splash->CallsStartingWith("SetPage"), ElementsAre("SetPage(5)", "SetPage(5)", "SetPage(5)"));
    EXPECT_FALSE(splash->CallsStartingWith("UpdateProgress").empty());
}

TEST_F(DownloadFlowTest, FailedRunIsRetriedOnceIntoAFreshFile)
{
    const std::string image = SignedImageBytes("alpha");
    // The first answer breaks off after part of the image.
    Answer cut = Answer::Body(image);
    cut.dropAfter = image.size() / 2;
    // The answers are used up in order. A size request before the download would take the broken
    // one, and the first run would then succeed.
    server.SetSequence("/alpha.dmg", {cut, Answer::Body(image)});
    // A known size: the disk check asks the server nothing.
    AddProduct("alpha", InstallerItem::Pending, image.size());

    Peer().StartDownloadingInstallers();
    // Taken before any event is handled, because the retry gives the product another file.
    const fs::path first = Peer().Products().front().downloadFile;
    ASSERT_TRUE(PassUntil([&] { return Peer().State() == InstallerLogic::Exiting; }));

    // Checked before the lookups by index below, which need the events to be there; the message
    // lists what came instead.
    ASSERT_EQ(EventNames(*tracker).size(), 9u) << testing::PrintToString(EventNames(*tracker));
    // The part of the failed run was deleted at once; the retry wrote a file of its own.
    const fs::path file = Peer().Products().front().downloadFile;
    EXPECT_NE(file, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(ReadFile(file), image);
    EXPECT_EQ(Peer().FailedDownloads(), 1);
    EXPECT_THAT(EventNames(*tracker),
                ElementsAre("PRODUCT_DOWNLOAD_STARTED", "BUNDLE_DOWNLOAD_STARTED", "PRODUCT_DOWNLOAD_ERROR",
                            "BUNDLE_DOWNLOAD_ERROR", "PRODUCT_DOWNLOAD_FINISHED", "BUNDLE_DOWNLOAD_FINISHED",
                            "PRODUCT_INSTALL_STARTED", "PRODUCT_INSTALL_FINISHED", "BUNDLE_INSTALL_FINISHED"));
    const auto error = EventsNamed(*tracker, "PRODUCT_DOWNLOAD_ERROR")[0];
    // Each event counts the failures before it, not its own: the failing run reports 0, the retry
    // that succeeds reports 1, and the installation carries that 1 on as DOWNLOAD_ERROR_COUNT.
    EXPECT_EQ(error.Param("ERROR_COUNT"), "0");
    EXPECT_FALSE(error.Param("CURL_ERROR").empty());
    EXPECT_EQ(EventsNamed(*tracker, "BUNDLE_DOWNLOAD_ERROR")[0].Param("ERROR_COUNT"), "0");
    EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED")[0].Param("ERROR_COUNT"), "1");
    EXPECT_EQ(EventsNamed(*tracker, "BUNDLE_DOWNLOAD_FINISHED")[0].Param("ERROR_COUNT"), "1");
    const auto installStarted = EventsNamed(*tracker, "PRODUCT_INSTALL_STARTED")[0];
    EXPECT_EQ(installStarted.Param("DOWNLOAD_ERROR_COUNT"), "1");
    EXPECT_EQ(installStarted.Param("INSTALL_ERROR_COUNT"), "0");
}

TEST_F(DownloadFlowTest, FiveFailedRunsGiveOneAutomaticRetryThreeSheetsThenNoConnection)
{
    // The product below has a known size, so no size requests mix in and each request to this URL
    // stands for one run.
    server.Set("/alpha.dmg", Answer::Status(503));
    AddProduct("alpha", InstallerItem::Pending, 100);
    AnswerRetrySheetsWithTryAgain();

    Peer().StartDownloadingInstallers();
    // The runs go: the first fails, the second starts by itself, the third to fifth follow a sheet
    // each. The fifth failure brings the connection error in place of a fourth sheet.
    ASSERT_TRUE(PassUntil([&] { return !splash->CallsStartingWith("ShowNoConnectionError").empty(); }));

    EXPECT_EQ(server.RequestsTo("/alpha.dmg").size(), 5u);
    EXPECT_THAT(splash->CallsStartingWith("ShowRetryDialog"),
                ElementsAre("ShowRetryDialog(Product alpha, -1)", "ShowRetryDialog(Product alpha, -1)",
                            "ShowRetryDialog(Product alpha, -1)"));
    EXPECT_EQ(EventsNamed(*tracker, "NO_CONNECTION_POPUP_SHOWN").size(), 1u);
    // Start events belong to the first attempt; the four repeats send none.
    EXPECT_EQ(EventsNamed(*tracker, "PRODUCT_DOWNLOAD_STARTED").size(), 1u);
    EXPECT_EQ(EventsNamed(*tracker, "BUNDLE_DOWNLOAD_STARTED").size(), 1u);
    const auto errors = EventsNamed(*tracker, "PRODUCT_DOWNLOAD_ERROR");
    ASSERT_EQ(errors.size(), 5u);
    // The fifth error reports the four before it.
    EXPECT_EQ(errors[4].Param("ERROR_COUNT"), "4");
    EXPECT_EQ(Peer().FailedDownloads(), 5);
}

TEST_F(DownloadFlowTest, FailedRunMarksEveryProductNotYetDownloaded)
{
    AddProduct("done", InstallerItem::Downloaded);
    InstallerItem& running = AddProduct("running", InstallerItem::Downloading);
    // Gives the failure event its numbers: 4000 bytes in well under a second count as one second,
    // hence AVERAGE_SPEED=4000.
    running.downloadedBytes = 4000;
    running.downloadStart = std::chrono::steady_clock::now();
    AddProduct("skipped", InstallerItem::Skipped);

    // Calls the observer directly, without a transfer, to control the byte counts and the error
    // text exactly.
    Peer().Downloads().OnWorkFailed(4000, 9000, "Connection reset");

    EXPECT_EQ(StatusOf("done"), InstallerItem::Downloaded);
    // A skipped product keeps its status, but as it is not downloaded it still gets an error event
    // and an error count of 1.
    EXPECT_EQ(StatusOf("skipped"), InstallerItem::Skipped);
    const auto names = EventNames(*tracker);
    // Only the first three events are compared, since the automatic retry starts within the same
    // call and may add its own.
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
                ElementsAre("PRODUCT_DOWNLOAD_ERROR", "PRODUCT_DOWNLOAD_ERROR", "BUNDLE_DOWNLOAD_ERROR"));
    const auto events = tracker->Events();
    EXPECT_THAT(ParameterTexts(events[0]), ElementsAre("PRODUCT_NAME=running", "ERROR_COUNT=0", "TIME_ELAPSED=1",
                                                       "AVERAGE_SPEED=4000", "CURL_ERROR=Connection reset"));
    EXPECT_EQ(events[1].Param("PRODUCT_NAME"), "skipped");
    // The test sets no start time for the bundle, so its time and speed are matched by name only.
    EXPECT_THAT(ParameterTexts(events[2]),
                ElementsAre("DOWNLOADED_SIZE=4000", "TOTAL_SIZE=9000", "ERROR_COUNT=0",
                            testing::StartsWith("TIME_ELAPSED="), testing::StartsWith("AVERAGE_SPEED="),
                            "CURL_ERROR=Connection reset"));
    for (const InstallerItem& product : Peer().Products()) {
        EXPECT_EQ(product.downloadErrors, product.id == "done" ? 0 : 1) << product.id;
    }
    // The automatic retry made the failed product pending and started a new run for it.
    EXPECT_EQ(Peer().FailedDownloads(), 1);
    EXPECT_EQ(StatusOf("running"), InstallerItem::Downloading);
}

TEST_F(DownloadFlowTest, FastTransferReportsOneSecondAndTheSizeAsSpeed)
{
    InstallerItem& product = AddProduct("alpha", InstallerItem::Downloading);
    product.downloadStart = std::chrono::steady_clock::now();
    // Finishes immediately after the start: 123456 bytes over the minimum of one second give that
    // same number as the speed.
    Peer().Downloads().OnItemDownloadFinished("alpha", 123456);
    const auto finished = EventsNamed(*tracker, "PRODUCT_DOWNLOAD_FINISHED");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_THAT(ParameterTexts(finished[0]), ElementsAre("PRODUCT_NAME=alpha", "TOTAL_SIZE=123456", "ERROR_COUNT=0",
                                                         "TIME_ELAPSED=1", "AVERAGE_SPEED=123456"));
    EXPECT_EQ(StatusOf("alpha"), InstallerItem::Downloaded);
}

TEST_F(DownloadFlowTest, RepeatedAttemptSendsNoStartEvents)
{
    // One failure on the product and one failed run for the bundle are the state in which a retry
    // begins. Both start reports must then stay silent, or a retried download would be counted as
    // started twice.
    AddProduct("alpha", InstallerItem::Downloading).downloadErrors = 1;
    Peer().SetFailedDownloads(1);
    Peer().Downloads().OnItemDownloadStarted("alpha", 0);
    Peer().Downloads().OnWorkStarted(0);
    EXPECT_THAT(tracker->Events(), IsEmpty());
}

} // namespace
} // namespace Test
} // namespace Korvel
