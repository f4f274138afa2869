/*
 * Runs the downloader against local test servers and checks the order and numbers of its observer
 * calls, the error messages and the bytes that reach the items' streams. The downloader queues its
 * calls and signals the fixture; RunUntil then delivers them on the test thread through
 * DoMainThreadWork, and the recorder keeps them as a list of events. A test sets the answers,
 * starts a run with Download, waits with RunToEnd for its finish or failure, and reads the events
 * and files afterwards. The recorder's count of ended runs is never reset, so tests with several
 * runs wait for a higher count.
 */
#include "logic/downloader/Downloader.h"

#include "support/Files.h"
#include "support/TestCa.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "support/TestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

namespace Korvel {
namespace {

using namespace std::chrono_literals;
namespace Support = ::Korvel::Test;
using Support::Answer;
using Support::ScopedEnvironment;
using Support::TestServer;

// One observer call of any kind in a common shape. Fields that a call does not carry stay 0 or
// empty, and percent stays -1, so a missing percentage cannot be taken for a real 0.
struct Event {
    Event(std::string kind, std::string id, unsigned long long now, unsigned long long total, int percent = -1,
          std::string message = {})
        : kind(std::move(kind)), id(std::move(id)), now(now), total(total), percent(percent),
          message(std::move(message))
    {}
    std::string kind; // started, progress, finished, work-started, work-progress, work-finished, work-failed
    std::string id;
    unsigned long long now;
    unsigned long long total;
    int percent;
    std::string message;
};

// Used by Dump, whose text is attached to failed checks so that the whole run can be read from the
// test's output.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << e.kind << "(" << e.id << " " << e.now << "/" << e.total << " " << e.percent << " '" << e.message
               << "')";
}

// Records the observer calls in the order they arrive (on the test thread).
class Recorder : public IDownloaderEvents {
public:
    void OnItemDownloadStarted(const std::string& id, unsigned long long size) override
    {
        Add({"started", id, 0, size});
    }
    void OnItemProgressUpdated(const std::string& id, unsigned long long now, unsigned long long total,
                               unsigned char percent) override
    {
        // The percent widens from unsigned char to int here; printed as a char it would come out
        // as a character, not a number.
        Add({"progress", id, now, total, percent});
    }
    void OnItemDownloadFinished(const std::string& id, unsigned long long total) override
    {
        Add({"finished", id, 0, total});
    }
    void OnWorkStarted(unsigned long long total) override { Add({"work-started", "", 0, total}); }
    void OnWorkProgressUpdated(unsigned long long now, unsigned long long total, unsigned char percent) override
    {
        Add({"work-progress", "", now, total, percent});
    }
    void OnWorkFinished(unsigned long long total) override
    {
        Add({"work-finished", "", 0, total});
        // Counted after Add, so a hook sees the old count, and a hook that threw on a run's end
        // would leave that end uncounted and RunToEnd waiting.
        ++ends;
    }
    void OnWorkFailed(unsigned long long now, unsigned long long total, std::string message) override
    {
        Add({"work-failed", "", now, total, -1, std::move(message)});
        ++ends;
    }

    // An empty id matches events of any item. The work events carry an empty id themselves, so
    // they are asked for by kind alone.
    std::vector<Event> Of(const std::string& kind, const std::string& id = "") const
    {
        std::vector<Event> result;
        for (const Event& e : events) {
            if (e.kind == kind && (id.empty() || e.id == id)) {
                result.push_back(e);
            }
        }
        return result;
    }

    std::string Dump() const
    {
        std::ostringstream out;
        for (const Event& e : events) {
            out << e << "\n";
        }
        return out.str();
    }

    // Needs no lock because the observer calls arrive on the test thread, inside DoMainThreadWork
    // or Download.
    std::vector<Event> events;
    int ends = 0;
    // Runs after an event was recorded; tests use it to act from inside observer calls.
    std::function<void(const Event&)> hook;

private:
    void Add(Event e)
    {
        // Stored before the hook runs, so the event is kept even when the hook throws. The
        // reference handed to the hook points into the vector and holds only until the next event
        // is recorded.
        events.push_back(e);
        if (hook) {
            hook(events.back());
        }
    }
};

// Counts the downloader's wake-up calls, so the test thread sleeps until work is queued.
class WorkSignal {
public:
    void Notify()
    {
        {
            // The count changes under the lock, so a waiter that has just tested it cannot miss
            // the wake-up. The lock is dropped before notifying, so the woken thread does not
            // block on it at once.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_condition.notify_all();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // Waits for the count to differ from one read earlier, not for the next notification. With
    // seen at 4 and a Notify that made it 5 in the meantime, the call returns at once. A timeout
    // is not reported; the caller tests its own condition again.
    void WaitBeyond(std::size_t seen, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait_for(lock, limit, [&] { return m_count != seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::size_t m_count = 0;
};

// A stream buffer that takes a fixed number of bytes and then refuses, like a full disk.
class LimitedBuffer : public std::streambuf {
public:
    explicit LimitedBuffer(std::size_t limit) : m_left(limit) {}

protected:
    int_type overflow(int_type c) override
    {
        // No put area is set, so single characters come here and blocks go to xsputn. Both draw on
        // the same m_left.
        if (traits_type::eq_int_type(c, traits_type::eof()) || m_left == 0) {
            return traits_type::eof();
        }
        --m_left;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        // A short count is how a stream buffer reports refusal: with 1000 left, a block of 1500
        // returns 1000 and the writing stream turns bad. The bytes themselves are dropped, as the
        // tests look only at the failure.
        const auto taken = std::min<std::streamsize>(count, static_cast<std::streamsize>(m_left));
        m_left -= static_cast<std::size_t>(taken);
        return taken;
    }

private:
    std::size_t m_left;
};

class LimitedStream : public std::ostream {
public:
    // The base is built before m_buffer exists, so it starts without a buffer and gets it in the
    // body. A stream without a buffer is in a bad state, and rdbuf also clears that.
    explicit LimitedStream(std::size_t limit) : std::ostream(nullptr), m_buffer(limit) { rdbuf(&m_buffer); }

private:
    LimitedBuffer m_buffer;
};

class DownloaderTest : public ::testing::Test {
protected:
    DownloaderTest()
        : m_folder(boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("korvel-downloader-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_folder);
    }

    ~DownloaderTest() override
    {
        // The downloader goes before the folder because it may still hold open streams to files in
        // it. It also calls into m_signal and m_recorder, which must outlive it.
        m_downloader.reset();
        // The overload with an error code does not throw on a failed removal, which would end the
        // process from inside a destructor.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_folder, ignored);
    }

    Downloader& TheDownloader()
    {
        // Built on first use, so a test can put its own certificate bundle in place first. After a
        // reset the next call, also one made through RunUntil, builds a new downloader.
        if (!m_downloader) {
            m_downloader = std::make_unique<Downloader>(m_recorder, [this] { m_signal.Notify(); });
        }
        return *m_downloader;
    }

    DownloadItem FileItem(const std::string& id, const std::string& path)
    {
        // The id doubles as the file name, so it must be unique among the items of a run. The file
        // is created here, before the download starts, and an existing one is emptied, so a test
        // that reuses an id starts with an empty file.
        return {id, m_server.Url(path), std::make_unique<std::ofstream>((m_folder / id).string(), std::ios::binary)};
    }

    // Reads from disk, so bytes still buffered in an open stream are not seen. Call it once the
    // run has ended or the downloader is gone.
    std::string FileContent(const std::string& id) const { return Support::ReadFile(m_folder / id); }

    // An answer that stops after its first bytes for longer than any test
    // runs: its transfer ends only when the test ends it.
    static Answer Stalled()
    {
        Answer stalled = Answer::Body(Support::PatternBody(1000));
        stalled.stallAfter = 10;
        stalled.stallFor = std::chrono::minutes(5);
        return stalled;
    }

    static std::vector<DownloadItem> Items(DownloadItem a)
    {
        // A DownloadItem owns its stream through a unique_ptr and can only be moved, while a
        // braced vector list would copy it.
        std::vector<DownloadItem> items;
        items.push_back(std::move(a));
        return items;
    }

    // Delivers queued calls until the current run has ended (or the condition holds).
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            // The count is read before the queue is drained. Work queued during or after the drain
            // then changes it, and the wait below ends at once instead of sleeping over that work.
            const std::size_t seen = m_signal.Count();
            TheDownloader().DoMainThreadWork();
            if (!done()) {
                // Capped at 100 ms so that the condition and the time limit are tested again even
                // when no signal comes.
                m_signal.WaitBeyond(seen, 100ms);
            }
        }
        return true;
    }

    bool RunToEnd(int ends = 1)
    {
        // The count covers all runs of the test so far, so a later run needs the number of earlier
        // ends plus one. Both a finish and a failure count, so the caller still has to check which
        // one came.
        return RunUntil([&] { return m_recorder.ends >= ends; });
    }

    Support::NoProxyEnvironment m_noProxy;
    boost::filesystem::path m_folder;
    TestServer m_server;
    Recorder m_recorder;
    WorkSignal m_signal;
    // Declared last and so destroyed first among the members, while the server, recorder and
    // signal it works with are still there.
    std::unique_ptr<Downloader> m_downloader;
};

TEST_F(DownloaderTest, SeveralItemsDownloadTogether)
{
    const std::vector<std::pair<std::string, std::size_t>> sizes = {{"a", 10000}, {"b", 300000}, {"c", 2000000}};
    // Each answer waits until all three requests are open, so they run at the same time.
    std::mutex mutex;
    std::condition_variable allArrived;
    int arrived = 0;
    for (const auto& [id, size] : sizes) {
        // The locals are shared by reference, which holds because the run ends within the test.
        // The size is captured by a copy of its own, as a structured binding cannot be captured
        // directly in C++17.
        m_server.SetHandler("/" + id, [&, size = size](const Support::Request&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            allArrived.notify_all();
            // If the items were fetched one after another, the first answer would give up after 30
            // seconds with a 500 and fail the run.
            if (!allArrived.wait_for(lock, 30s, [&] { return arrived == 3; })) {
                return Answer::Status(500);
            }
            return Answer::Body(Support::PatternBody(size));
        });
    }
    std::vector<DownloadItem> items;
    for (const auto& entry : sizes) {
        items.push_back(FileItem(entry.first, "/" + entry.first));
    }

    TheDownloader().Download(std::move(items));
    ASSERT_TRUE(RunToEnd()) << m_recorder.Dump();

    const auto& events = m_recorder.events;
    ASSERT_GE(events.size(), 4u);
    // The start of every item is reported first, in item order, with size 0.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(events[i].kind, "started");
        EXPECT_EQ(events[i].id, sizes[i].first);
        EXPECT_EQ(events[i].total, 0u);
    }
    EXPECT_EQ(events[3].kind, "work-started");
    EXPECT_EQ(events[3].total, 0u);
    EXPECT_EQ(events.back().kind, "work-finished") << m_recorder.Dump();
    // The batch total is the sum of the items: 10000 + 300000 + 2000000.
    EXPECT_EQ(events.back().total, 2310000u);
    for (const auto& [id, size] : sizes) {
        SCOPED_TRACE(id);
        const auto finished = m_recorder.Of("finished", id);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].total, size);
        EXPECT_EQ(FileContent(id), Support::PatternBody(size));
        // Item progress rises strictly and ends at 100, before the item's end.
        const auto progress = m_recorder.Of("progress", id);
        ASSERT_FALSE(progress.empty());
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].total, size);
            // The percentage is rounded down: 123456 of 300000 bytes gives 41. With only rises
            // reported, an item has at most one report per whole percent.
            EXPECT_EQ(progress[i].percent, static_cast<int>(progress[i].now * 100 / size));
            if (i > 0) {
                EXPECT_GT(progress[i].percent, progress[i - 1].percent);
            }
        }
        EXPECT_EQ(progress.back().percent, 100);
    }
    const auto work = m_recorder.Of("work-progress");
    ASSERT_FALSE(work.empty());
    // Only changes of the whole percentage are reported, so the last report may
    // predate an item that announced its size late and arrived in one piece.
    EXPECT_EQ(work.back().percent, 100);
    for (const Event& e : work) {
        EXPECT_EQ(e.percent, static_cast<int>(e.now * 100 / e.total));
    }
}

TEST_F(DownloaderTest, BatchPercentFallsWhenALaterItemAnnouncesItsSize)
{
    m_server.Set("/first", Answer::Body(Support::PatternBody(100)));
    // The second answer waits until the first item has finished. Its size is
    // announced with the headers; the body follows a moment later.
    Answer second = Answer::Body(Support::PatternBody(300));
    // Zero bytes of the body go out before the pause, so the client knows the length of 300 for
    // 1.5 seconds while it has none of the data.
    second.stallAfter = 0;
    second.stallFor = 1500ms;
    const Support::AnswerGate firstFinished = m_server.SetGated("/second", second);
    // The gate opens only when the finish of the first item is delivered, which fixes the order of
    // the two items without relying on timing.
    m_recorder.hook = [firstFinished](const Event& e) {
        if (e.kind == "finished" && e.id == "first") {
            firstFinished.Open();
        }
    };
    std::vector<DownloadItem> items;
    items.push_back(FileItem("first", "/first"));
    items.push_back(FileItem("second", "/second"));

    TheDownloader().Download(std::move(items));
    ASSERT_TRUE(RunToEnd()) << m_recorder.Dump();

    std::vector<int> percents;
    for (const Event& e : m_recorder.Of("work-progress")) {
        percents.push_back(e.percent);
    }
    // The batch total covers only sizes announced so far. First 100 of 100 bytes gives 100, then
    // the second item's headers raise the total to 400 and 100 of 400 gives 25, and its body
    // brings 400 of 400.
    EXPECT_EQ(percents, (std::vector<int>{100, 25, 100})) << m_recorder.Dump();
    EXPECT_EQ(m_recorder.events.back().kind, "work-finished");
    EXPECT_EQ(m_recorder.events.back().total, 400u);
}

TEST_F(DownloaderTest, ItemWithoutLengthFinishesWithSizeZero)
{
    Answer answer = Answer::Body(Support::PatternBody(5000));
    // Without a length there is no total to take a percentage of, so neither the item nor the
    // batch reports progress, and both end with size 0. The content must still arrive whole.
    answer.noContentLength = true;
    m_server.Set("/n", answer);

    TheDownloader().Download(Items(FileItem("n", "/n")));
    ASSERT_TRUE(RunToEnd());

    EXPECT_TRUE(m_recorder.Of("progress").empty()) << m_recorder.Dump();
    EXPECT_TRUE(m_recorder.Of("work-progress").empty()) << m_recorder.Dump();
    ASSERT_EQ(m_recorder.Of("finished", "n").size(), 1u);
    EXPECT_EQ(m_recorder.Of("finished", "n")[0].total, 0u);
    EXPECT_EQ(m_recorder.events.back().kind, "work-finished");
    EXPECT_EQ(m_recorder.events.back().total, 0u);
    EXPECT_EQ(FileContent("n"), Support::PatternBody(5000));
}

TEST_F(DownloaderTest, RedirectedAndCompressedItemsArriveDecoded)
{
    Answer zipped = Answer::Body(Support::PatternBody(40000));
    // The item asks for the redirecting path, so the file is right only if the redirect was
    // followed and the gzip body of its target was decoded.
    zipped.gzip = true;
    m_server.Set("/zipped", zipped);
    m_server.Set("/moved", Answer::Redirect("/zipped"));

    TheDownloader().Download(Items(FileItem("z", "/moved")));
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
    EXPECT_EQ(FileContent("z"), Support::PatternBody(40000));
}

TEST_F(DownloaderTest, EmptyRunStartsAndFailsWithEmptyMessage)
{
    TheDownloader().Download({});
    ASSERT_TRUE(RunToEnd());

    // A run without items still gives a start and an end, so an observer waiting for the end is
    // not left hanging. The end is a failure, and its empty message is what tells it from a
    // transfer error.
    ASSERT_EQ(m_recorder.events.size(), 2u) << m_recorder.Dump();
    EXPECT_EQ(m_recorder.events[0].kind, "work-started");
    EXPECT_EQ(m_recorder.events[1].kind, "work-failed");
    EXPECT_EQ(m_recorder.events[1].now, 0u);
    EXPECT_EQ(m_recorder.events[1].total, 0u);
    EXPECT_EQ(m_recorder.events[1].message, "");
}

// Declared ahead because the two types need each other: a case takes the fixture as an argument,
// and the fixture has the case as its parameter.
class DownloaderFailureTest;

// One failing item of a run; the item is set up by the case.
struct FailureCase {
    // Also becomes part of the test's name, so it must be unique and made of letters and digits
    // only.
    std::string name;
    // A function and not a finished item, because the cases are created before any test runs, when
    // there is no folder and no server yet.
    std::function<DownloadItem(DownloaderFailureTest&, TestServer&)> item;
    std::string message;
};

// GoogleTest finds this by the type of the argument and prints the name in place of the raw bytes
// of the case.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

// Opens the protected FileItem and the folder to the case lambdas and to ServedItem, which are not
// members of the fixture.
class DownloaderFailureTest : public DownloaderTest, public ::testing::WithParamInterface<FailureCase> {
public:
    using DownloaderTest::FileItem;
    const boost::filesystem::path& Folder() const { return m_folder; }
};

TEST_P(DownloaderFailureTest, FailsTheRunAndNeverReportsTheItemFinished)
{
    TheDownloader().Download(Items(GetParam().item(*this, m_server)));
    ASSERT_TRUE(RunToEnd());

    EXPECT_TRUE(m_recorder.Of("finished").empty()) << m_recorder.Dump();
    EXPECT_TRUE(m_recorder.Of("work-finished").empty()) << m_recorder.Dump();
    // Exactly one failure event, and it is the last one: a failed run ends once and reports
    // nothing after that.
    ASSERT_EQ(m_recorder.Of("work-failed").size(), 1u);
    EXPECT_EQ(m_recorder.events.back().kind, "work-failed");
    EXPECT_EQ(m_recorder.events.back().message, GetParam().message);
    // The failure is also reported as a caught exception.
    const auto exceptions = CrashHandler::CrashReporter::Instance().Exceptions();
    // The list may hold exceptions from earlier tests in the same process, so only its last entry
    // is compared.
    ASSERT_FALSE(exceptions.empty());
    EXPECT_EQ(exceptions.back(), "std::runtime_error: " + GetParam().message);
}

DownloadItem ServedItem(DownloaderFailureTest& test, TestServer& server, const Answer& answer)
{
    server.Set("/item", answer);
    return test.FileItem("item", "/item");
}

// Starts from a sound answer and lets the case spoil a single property, so the failure can be
// traced to that property.
Answer WithFault(std::size_t size, const std::function<void(Answer&)>& fault)
{
    Answer answer = Answer::Body(Support::PatternBody(size));
    fault(answer);
    return answer;
}

// For cases about the stream: the answer is sound and the stream passed in is the faulty part. A
// null stream is allowed, as the NoStream case needs it.
DownloadItem ItemInto(TestServer& server, std::unique_ptr<std::ostream> stream, std::size_t size)
{
    server.Set("/item", Answer::Body(Support::PatternBody(size)));
    return {"item", server.Url("/item"), std::move(stream)};
}

const std::string kWriteFailure = "curl_multi_perform failed: Failed writing received data to disk/application";
// Raised when the transfer went well but the stream is found failed at its end; kWriteFailure is
// for bytes refused during the transfer. The item's id is part of this text, so the cases that
// expect it must keep the id "item".
const std::string kStreamFailure = "Item item write error: the output stream failed";

// The two /dev/full cases differ in when the error shows. The file stream buffers writes, and the
// device refuses them at the flush: 1000000 bytes overflow the buffer during the transfer and give
// kWriteFailure, while 100 bytes stay buffered until the end and give kStreamFailure. The device
// exists on Linux, so these cases depend on it.
INSTANTIATE_TEST_SUITE_P(
    Failures, DownloaderFailureTest,
    ::testing::ValuesIn(std::vector<FailureCase>{
        {"NotFound", [](auto& t, auto& s) { return ServedItem(t, s, Answer::Status(404)); },
         "curl_multi_perform failed: http response code = 404"},
        {"ServerError", [](auto& t, auto& s) { return ServedItem(t, s, Answer::Status(500)); },
         "curl_multi_perform failed: http response code = 500"},
        {"DroppedMidBody",
         [](auto& t, auto& s) { return ServedItem(t, s, WithFault(300000, [](Answer& a) { a.dropAfter = 70000; })); },
         "curl_multi_perform failed: Transferred a partial file"},
        {"ShortBody",
         [](auto& t, auto& s) {
             // The server announces 5000 bytes and sends 1000, so the missing 4000 must be noticed
             // when the body ends.
             return ServedItem(t, s, WithFault(1000, [](Answer& a) { a.announcedLength = 5000; }));
         },
         "curl_multi_perform failed: Transferred a partial file"},
        {"StreamRefusesBytes",
         [](auto&, auto& s) { return ItemInto(s, std::make_unique<LimitedStream>(1000), 200000); }, kWriteFailure},
        {"DiskFullWhileWriting",
         [](auto&, auto& s) { return ItemInto(s, std::make_unique<std::ofstream>("/dev/full"), 1000000); },
         kWriteFailure},
        {"DiskFullAtTheLastFlush",
         [](auto&, auto& s) { return ItemInto(s, std::make_unique<std::ofstream>("/dev/full"), 100); }, kStreamFailure},
        {"StreamNeverOpened",
         [](auto& t, auto& s) {
             // The folder "missing" is not created, so the open fails and the very first write is
             // refused.
             return ItemInto(s, std::make_unique<std::ofstream>((t.Folder() / "missing" / "file").string()), 1000);
         },
         kWriteFailure},
        {"StreamNeverOpenedEmptyBody",
         [](auto& t, auto& s) {
             // With an empty body nothing is written, so no write can fail during the transfer.
             // The failed open must be caught by the check at the end, hence the other message.
             return ItemInto(s, std::make_unique<std::ofstream>((t.Folder() / "missing" / "file").string()), 0);
         },
         kStreamFailure},
        {"NoStream", [](auto&, auto& s) { return ItemInto(s, nullptr, 10); }, kWriteFailure},
        {"ConnectionRefused",
         [](auto&, auto&) {
             std::string url;
             {
                 // The server lives only in this block, so its port has no listener by the time
                 // the item is downloaded.
                 TestServer closed;
                 url = closed.Url("/x");
             }
             return DownloadItem{"item", url, std::make_unique<std::ostringstream>()};
         },
         "curl_multi_perform failed: Couldn't connect to server"},
        {"NotAWebAddress",
         [](auto&, auto&) {
             // A well-formed address with another scheme: it has to be refused as unsupported
             // before any connection is tried.
             return DownloadItem{"item", "ftp://127.0.0.1/x", std::make_unique<std::ostringstream>()};
         },
         "curl_multi_perform failed: Unsupported protocol"},
    }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(DownloaderTest, UntrustedCertificateFailsTheRun)
{
    Support::TestCa ca;
    Support::TestCa otherCa;
    // The server's certificate comes from one authority while the bundle set below trusts the
    // other, so the handshake must fail.
    TestServer untrusted(otherCa);
    untrusted.Set("/x", Answer::Body("x"));
    Support::ScopedCaBundle trust(ca);

    TheDownloader().Download(Items({"x", untrusted.Url("/x"), std::make_unique<std::ostringstream>()}));
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(m_recorder.events.back().kind, "work-failed");
    EXPECT_EQ(m_recorder.events.back().message,
              "curl_multi_perform failed: SSL peer certificate or SSH remote key was not OK");
    // The check happens before the request is sent, so the server must have seen none, not merely
    // one whose answer was dropped.
    EXPECT_TRUE(untrusted.RequestsTo("/x").empty());
    // The server and the bundle are locals and go before the fixture does, so the downloader is
    // ended here while both still exist.
    m_downloader.reset();
}

TEST_F(DownloaderTest, TrustedHttpsItemDownloads)
{
    Support::TestCa ca;
    TestServer secure(ca);
    secure.Set("/x", Answer::Body(Support::PatternBody(70000)));
    // Set before the first call of TheDownloader, so the bundle is in place when the downloader is
    // built. Unlike the test above, it trusts the authority that the server uses.
    Support::ScopedCaBundle trust(ca);

    TheDownloader().Download(
        Items({"x", secure.Url("/x"), std::make_unique<std::ofstream>((m_folder / "x").string())}));
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
    EXPECT_EQ(FileContent("x"), Support::PatternBody(70000));
    // The finished run keeps its connection until the downloader goes; let it go before the server.
    m_downloader.reset();
}

// What reaches an item's stream is bounded: by maxBytes after decoding, or,
// for an item fetched as stored, also by the announced length; a stored body
// announced longer than maxBytes is refused before its first byte.
struct BoundCase {
    std::string name;
    Answer answer;
    std::uint64_t maxBytes;
    bool asStored;
    bool finishes;
    // The bytes the file holds at the end (for a failed item: at most these).
    std::size_t fileBytes;
    // For an item fetched as stored: its last progress total, the announced
    // length (0: no progress).
    std::uint64_t reportedTotal;
};

TEST_F(DownloaderTest, StreamsNeverTakeMoreThanTheirBound)
{
    // No length and no end: such a body stops only when the client stops it, so a bound that did
    // not work would keep the run from ending.
    Answer endless;
    endless.endless = true;
    Answer endlessAnnouncingMore = endless;
    // Larger than 32 bits can hold, so a total cut down to 32 bits on its way to the observer
    // would not match.
    endlessAnnouncingMore.announcedLength = 5000000000ULL;
    Answer chunkedEndless = endless;
    chunkedEndless.chunked = true;
    // The bound itself is allowed: 1000 bytes at a limit of 1000 finish, 1001 fail. For the gzip
    // case the 64 MiB after inflating count, not the few bytes sent. StoredAnnouncedMore announces
    // 3000 against a limit of 1000, so its file stays empty although the total of 3000 is still
    // reported.
    const std::vector<BoundCase> cases = {
        {"AtTheBound", Answer::Body(Support::PatternBody(1000)), 1000, false, true, 1000, 0},
        {"OneByteMore", Answer::Body(Support::PatternBody(1001)), 1000, false, false, 1000, 0},
        {"Endless", endless, 1000, false, false, 1000, 0},
        {"InflatesPastTheBound", Answer::GzipBomb(64 * 1024 * 1024), 1000000, false, false, 1000000, 0},
        // As stored: no decoding; a shorter announced length is the bound.
        {"StoredAnnouncedLength", Answer::Body(Support::PatternBody(3000)), 5000, true, true, 3000, 3000},
        {"StoredAnnouncedMore", Answer::Body(Support::PatternBody(3000)), 1000, true, false, 0, 3000},
        {"StoredEndlessAnnouncingMore", endlessAnnouncingMore, 5000, true, false, 0, 5000000000ULL},
        {"StoredEndless", endless, 5000, true, false, 5000, 0},
        {"StoredChunkedEndless", chunkedEndless, 5000, true, false, 5000, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one downloader and one recorder, so each waits for one end more than
        // there were before it. This also shows that a refused item leaves the downloader usable.
        const int endsBefore = m_recorder.ends;
        m_server.Set("/" + c.name, c.answer);
        DownloadItem item = FileItem(c.name, "/" + c.name);
        item.maxBytes = c.maxBytes;
        item.asStored = c.asStored;

        TheDownloader().Download(Items(std::move(item)));
        ASSERT_TRUE(RunToEnd(endsBefore + 1));

        if (c.finishes) {
            EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
            // A finished item must hold exactly its bytes. For a failed one the amount written
            // before the refusal depends on how the data was cut into pieces, so only the upper
            // limit is checked below.
            EXPECT_EQ(FileContent(c.name).size(), c.fileBytes);
        } else {
            EXPECT_EQ(m_recorder.events.back().kind, "work-failed") << m_recorder.Dump();
            EXPECT_EQ(m_recorder.events.back().message,
                      "curl_multi_perform failed: Failed writing received data to disk/application");
            EXPECT_LE(FileContent(c.name).size(), c.fileBytes);
        }
        if (c.asStored) {
            const auto progress = m_recorder.Of("progress", c.name);
            // Limited to items fetched as stored because the table fills in reportedTotal just for
            // them; AtTheBound, for one, has 0 there whatever progress it reports.
            EXPECT_EQ(progress.empty() ? 0 : progress.back().total, c.reportedTotal) << m_recorder.Dump();
        }
    }
}

// Only a final 2xx response is the item: the body of a redirect or of an
// error page never reaches the stream, and its length is never the item's
// size nor part of its progress; a final reply that is not 2xx fails the run.
TEST_F(DownloaderTest, RedirectAndErrorRepliesNeitherCountNorReachTheStream)
{
    const std::string image = Support::PatternBody(70000);
    // The three bodies have lengths of 70000, 153 and 2, so a reply that was counted by mistake
    // can be told from the total. A redirect body added to the image would give 70153.
    const std::string redirectBody = Support::PatternBody(153);
    m_server.Set("/image", Answer::Body(image));
    Answer unsized = Answer::Body(image);
    unsized.chunked = true;
    m_server.Set("/unsized", unsized);
    m_server.Set("/missing", Answer::Status(404, "no"));
    struct Case {
        std::string name;
        Answer answer;
        // The total of every progress report and of the item's end; 0: none is reported.
        std::uint64_t total;
        // Empty when the item arrives whole.
        std::string failure;
    };
    // The item's path gets one of these answers in turn, while the targets of the redirects stay
    // as set above. Status 300 has no Location here, so it is itself the final reply and fails
    // like an error page.
    const Case cases[] = {
        {"RedirectWithBody", Answer::Redirect("/image", 302, redirectBody), image.size(), ""},
        {"RedirectWithBodyToAnImageOfUnknownLength", Answer::Redirect("/unsized", 302, redirectBody), 0, ""},
        {"NotFoundWithBody", Answer::Status(404, "no"), 0, "curl_multi_perform failed: http response code = 404"},
        {"RedirectWithBodyToAMissingImage", Answer::Redirect("/missing", 302, redirectBody), 0,
         "curl_multi_perform failed: http response code = 404"},
        {"RedirectNotFollowed", Answer::Status(300, redirectBody), 0,
         "curl_multi_perform failed: http response code = 300"},
        {"EmptyRedirectNotFollowed", Answer::Status(300), 0, "curl_multi_perform failed: http response code = 300"},
    };
    for (const Case& c : cases) {
        // Both ways of fetching must treat the replies alike, since an item fetched as stored
        // takes its bound from the announced length and could pick it up from the wrong reply.
        for (const bool asStored : {false, true}) {
            SCOPED_TRACE(c.name + (asStored ? " as stored" : ""));
            // The events are cleared so that the checks see this run only, but the count of ends
            // goes on, which is why it is noted next.
            m_recorder.events.clear();
            const int endsBefore = m_recorder.ends;
            m_server.Set("/item", c.answer);
            // Opening the file again under the same id empties it, so content left by the previous
            // case cannot satisfy the checks.
            DownloadItem item = FileItem("item", "/item");
            item.asStored = asStored;

            TheDownloader().Download(Items(std::move(item)));
            ASSERT_TRUE(RunToEnd(endsBefore + 1));

            for (const char* kind : {"progress", "work-progress"}) {
                for (const Event& e : m_recorder.Of(kind)) {
                    EXPECT_EQ(e.total, c.total) << m_recorder.Dump();
                }
                // A known total must lead to at least one report and an unknown one to none, so
                // the loop above cannot pass just by having nothing to look at.
                EXPECT_EQ(m_recorder.Of(kind).empty(), c.total == 0) << m_recorder.Dump();
            }
            const Event& end = m_recorder.events.back();
            if (c.failure.empty()) {
                EXPECT_EQ(end.kind, "work-finished") << m_recorder.Dump();
                // Reading with at() makes a missing finish event a failed test by exception and
                // not a read past the end of the list.
                EXPECT_EQ(m_recorder.Of("finished", "item").at(0).total, c.total);
                EXPECT_EQ(FileContent("item"), image);
            } else {
                EXPECT_EQ(end.kind, "work-failed") << m_recorder.Dump();
                EXPECT_EQ(end.message, c.failure);
                EXPECT_EQ(FileContent("item"), "");
            }
            // Holds for failures as well: the batch total at the end is 0, so the length of an
            // error page was not added there either.
            EXPECT_EQ(end.total, c.total);
        }
    }
}

TEST_F(DownloaderTest, ItemFetchedAsStoredIsNeverDecoded)
{
    Answer zipped = Answer::Body(Support::PatternBody(300000));
    zipped.gzip = true;
    m_server.Set("/image", zipped);
    DownloadItem item = FileItem("image", "/image");
    item.asStored = true;

    TheDownloader().Download(Items(std::move(item)));
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
    // The file holds the bytes as sent, which is what the announced length counts.
    const std::string stored = FileContent("image");
    // Being smaller than the 300000 bytes of the original shows that the body was kept compressed;
    // the next check ties the reported size to the same bytes.
    EXPECT_LT(stored.size(), 300000u);
    EXPECT_EQ(m_recorder.Of("finished", "image").at(0).total, stored.size());
    EXPECT_FALSE(m_server.RequestsTo("/image").at(0).HasHeader("Accept-Encoding"));
}

TEST_F(DownloaderTest, ItemsAndRunsReuseAFewConnections)
{
    Support::TestCa ca;
    // In force before the first run builds the downloader, and kept until both runs are over.
    Support::ScopedCaBundle trust(ca);
    // The server keeps idle connections for the whole test, so every new one is the client's choice.
    TestServer secure(ca, Support::ServerCapacity{32, 1000, std::chrono::seconds(60)});
    // One batch of 20 items, each with its own path and file. The prefix keeps the two batches
    // apart, and the result is true only if the batch ended in a finish.
    const auto run = [&](const std::string& prefix) {
        std::vector<DownloadItem> items;
        for (int i = 0; i < 20; ++i) {
            const std::string id = prefix + std::to_string(i);
            secure.Set("/" + id, Answer::Body(Support::PatternBody(100 * 1024)));
            items.push_back({id, secure.Url("/" + id), std::make_unique<std::ofstream>((m_folder / id).string())});
        }
        const int endsBefore = m_recorder.ends;
        TheDownloader().Download(std::move(items));
        return RunToEnd(endsBefore + 1) && m_recorder.events.back().kind == "work-finished";
    };

    ASSERT_TRUE(run("first-")) << m_recorder.Dump();
    // Noted between the runs: an equal count after the second one means its 20 items used
    // connections that the first had left open.
    const std::size_t connections = secure.Connections();
    ASSERT_TRUE(run("second-")) << m_recorder.Dump();

    // At most a browser's 8 connections carried the 20 items, and the second run opened none.
    EXPECT_LE(connections, 8u);
    EXPECT_EQ(secure.Connections(), connections);
    // Two runs of 20 items with one request each, so nothing was asked twice, for example after a
    // lost connection.
    EXPECT_EQ(secure.Requests().size(), 40u);
    EXPECT_EQ(FileContent("second-19"), Support::PatternBody(100 * 1024));
    // The connections close with the downloader, before the server stops.
    m_downloader.reset();
}

TEST_F(DownloaderTest, AFailedItemDropsTheOthersAndKeepsEarlierFinishes)
{
    m_server.Set("/good", Answer::Body("fine"));
    // The failure comes once the good item has finished.
    const Support::AnswerGate goodFinished = m_server.SetGated("/bad", Answer::Status(404));
    m_recorder.hook = [goodFinished](const Event& e) {
        if (e.kind == "finished" && e.id == "good") {
            goodFinished.Open();
        }
    };
    // Keeps the third item open for minutes, so the run can end within the 60 seconds of RunToEnd
    // only if the failure drops it.
    m_server.Set("/slow", Stalled());
    std::vector<DownloadItem> items;
    items.push_back(FileItem("good", "/good"));
    items.push_back(FileItem("bad", "/bad"));
    items.push_back(FileItem("slow", "/slow"));

    TheDownloader().Download(std::move(items));
    ASSERT_TRUE(RunToEnd()) << m_recorder.Dump();

    // The good item's finish was delivered before the failure and is not taken back, and the
    // dropped slow item reports none.
    ASSERT_EQ(m_recorder.Of("finished").size(), 1u) << m_recorder.Dump();
    EXPECT_EQ(m_recorder.Of("finished")[0].id, "good");
    EXPECT_EQ(m_recorder.events.back().kind, "work-failed");
    EXPECT_EQ(m_recorder.events.back().message, "curl_multi_perform failed: http response code = 404");
    // Every stream of the run is closed by the time the run's end is delivered.
    EXPECT_EQ(FileContent("good"), "fine");
}

TEST_F(DownloaderTest, NewRunEndsTheOldOneInsideDownload)
{
    m_server.Set("/slow", Stalled());
    m_server.Set("/next", Answer::Body("next"));

    TheDownloader().Download(Items(FileItem("slow", "/slow")));
    // The old run must have a transfer open before it is replaced; otherwise the test might
    // replace a run that had not begun its request.
    ASSERT_TRUE(m_server.WaitForRequests("/slow", 1, 30s));
    TheDownloader().Download(Items(FileItem("next", "/next")));

    // Inside that call the old run delivered everything it had, ending with
    // its failure with the empty message; the new run has delivered nothing yet.
    ASSERT_FALSE(m_recorder.events.empty());
    EXPECT_EQ(m_recorder.events.back().kind, "work-failed") << m_recorder.Dump();
    EXPECT_EQ(m_recorder.events.back().message, "");
    EXPECT_TRUE(m_recorder.Of("started", "next").empty());
    EXPECT_TRUE(m_recorder.Of("finished").empty());

    // The old run's failure was already counted inside Download, so the end of the new run is the
    // second.
    ASSERT_TRUE(RunToEnd(2));
    EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
    EXPECT_EQ(FileContent("next"), "next");
}

TEST_F(DownloaderTest, ObserverMayStartTheNextRunFromTheFailure)
{
    // The first request gets the 503 and the second the body, so the retry succeeds on the same
    // path.
    m_server.SetSequence("/flaky", {Answer::Status(503), Answer::Body("second time")});
    m_recorder.hook = [&](const Event& e) {
        if (e.kind == "work-failed") {
            // This starts a run while the downloader is still delivering the failure of the last
            // one, so delivery must cope with a nested Download. The hook acts on failures alone,
            // so the second run's finish does not start a third.
            TheDownloader().Download(Items(FileItem("retry", "/flaky")));
        }
    };

    TheDownloader().Download(Items(FileItem("first", "/flaky")));
    ASSERT_TRUE(RunToEnd(2)) << m_recorder.Dump();

    EXPECT_EQ(m_recorder.events.back().kind, "work-finished") << m_recorder.Dump();
    EXPECT_EQ(FileContent("retry"), "second time");
}

TEST_F(DownloaderTest, DestructionDuringARunStopsAndDeliversNothingMore)
{
    m_server.Set("/slow", Stalled());

    TheDownloader().Download(Items(FileItem("slow", "/slow")));
    ASSERT_TRUE(m_server.WaitForRequests("/slow", 1, 30s));
    // Delivers what is queued so far, so that the count below is not zero by default. Events
    // queued between here and the reset must be dropped.
    TheDownloader().DoMainThreadWork();
    const std::size_t delivered = m_recorder.events.size();
    // The file is compared with the start of the body afterwards because it is open how many of
    // the 10 bytes sent before the stall had arrived.
    m_downloader.reset();

    EXPECT_EQ(m_recorder.events.size(), delivered);
    // The stream was closed: what arrived is in the file.
    EXPECT_EQ(FileContent("slow"), Support::PatternBody(1000).substr(0, FileContent("slow").size()));
}

TEST_F(DownloaderTest, DestructionDropsQueuedEvents)
{
    m_server.Set("/a", Answer::Body("a"));

    TheDownloader().Download(Items(FileItem("a", "/a")));
    // Nothing was delivered in between, so even the start event was still queued. An empty list
    // shows that Download only queues it and that destruction does not deliver it.
    m_downloader.reset();

    EXPECT_TRUE(m_recorder.events.empty()) << m_recorder.Dump();
}

TEST_F(DownloaderTest, AThrowingObserverCallDoesNotStopTheOthers)
{
    m_server.Set("/a", Answer::Body("a"));
    // The recorder stores an event before it calls the hook, so the starts are still listed. The
    // ends do not throw, which keeps the count that RunToEnd waits for.
    m_recorder.hook = [](const Event& e) {
        if (e.kind == "started" || e.kind == "work-started") {
            throw std::runtime_error("observer failed");
        }
    };

    TheDownloader().Download(Items(FileItem("a", "/a")));
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(m_recorder.Of("finished", "a").size(), 1u);
    EXPECT_EQ(m_recorder.events.back().kind, "work-finished");
}

TEST_F(DownloaderTest, ARunThatCannotBeBuiltLeavesNoRunBehind)
{
    m_server.Set("/a", Answer::Body("a"));
    // Two sound items come first, so the failure strikes when transfers have already been added
    // and have to be taken out again.
    std::vector<DownloadItem> items;
    items.push_back(FileItem("a", "/a"));
    items.push_back(FileItem("b", "/a"));
    // libcurl refuses a URL this long, so the third transfer cannot be built.
    items.push_back({"c", m_server.Url("/") + std::string(9000000, 'x'), std::make_unique<std::ostringstream>()});

    EXPECT_THROW(TheDownloader().Download(std::move(items)), std::runtime_error);
    // Delivers what the failed call left queued, so it cannot mix with the events of the next run.
    TheDownloader().DoMainThreadWork();

    // The downloader works on, and the half-built run reported nothing but its queued starts.
    TheDownloader().Download(Items(FileItem("d", "/a")));
    // Waits for the first end of the test. Had the half-built run reported an end of its own, this
    // would return early and the checks below would fail.
    ASSERT_TRUE(RunToEnd()) << m_recorder.Dump();
    EXPECT_EQ(m_recorder.events.back().kind, "work-finished");
    // The one work start belongs to the run of "d", so the half-built run did not get as far as
    // reporting its own.
    EXPECT_EQ(m_recorder.Of("work-started").size(), 1u);
    EXPECT_EQ(FileContent("d"), "a");
}

} // namespace
} // namespace Korvel
