/*
 * Drives SizeQuery against local test servers and compares the sizes it gives, one per URL in the
 * order asked, with 0 where none was learned. A test first sets the server's answers by path, then
 * builds the query, and SizesOf waits for it before reading the result. The request log of the
 * server then shows how the sizes were asked for, or that nothing was asked. Answers that stall or
 * wait for other requests turn timing into a plain pass or fail.
 */
#include "logic/downloader/SizeQuery.h"

#include "utils/Settings.h"

#include "support/ClearedSettings.h"
#include "support/RedirectServers.h"
#include "support/ScopedEnvironment.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace Korvel {
namespace {

using namespace std::chrono_literals;
namespace Support = ::Korvel::Test;
using Support::Answer;
using Support::TestServer;

class DownloadSizeQueryTest : public ::testing::Test {
protected:
    // Waits for the answers; a generous bound only catches a hang.
    static std::vector<std::uint64_t> SizesOf(const SizeQuery& query)
    {
        // An empty list on timeout cannot match an expected list with one entry per URL, so a hang
        // fails the comparison instead of passing as unknown sizes.
        return query.WaitFor(60s) ? query.Sizes() : std::vector<std::uint64_t>{};
    }

    Support::ClearedSettings m_settings{Settings::AssumeContentLengthUnavailable};
    Support::NoProxyEnvironment m_noProxy;
    TestServer m_server;
};

TEST_F(DownloadSizeQueryTest, AsksEverySizeAtOnce)
{
    // Every answer waits until the last request has arrived, which requests
    // asked one after another, or a few at a time, would never see.
    constexpr int kCount = 20;
    const std::string last = "/" + std::to_string(kCount - 1);
    std::vector<std::string> urls;
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < kCount; ++i) {
        // The lengths run from 100 to 119, so a size given for the wrong URL shows up as a
        // mismatch.
        const std::string body(100 + i, 'x');
        // The path and the body are captured by copy because the handler runs after this loop step
        // has ended. If "/19" does not arrive within 30 seconds the answer is 503, whose size of 0
        // fails the test.
        m_server.SetHandler("/" + std::to_string(i), [this, last, body](const Support::Request&) {
            return m_server.WaitForRequests(last, 1, 30s) ? Answer::Body(body) : Answer::Status(503);
        });
        urls.push_back(m_server.Url("/" + std::to_string(i)));
        expected.push_back(body.size());
    }
    std::atomic<int> finished{0};
    {
        const SizeQuery query(urls, {}, [&] { ++finished; });
        EXPECT_EQ(SizesOf(query), expected);
    }
    // Read after the query is gone, so a second call made during destruction would be counted too.
    EXPECT_EQ(finished, 1);
    for (const auto& request : m_server.Requests()) {
        EXPECT_EQ(request.method, "HEAD");
    }
}

TEST_F(DownloadSizeQueryTest, GivesTheAnnouncedLengthFromAHeadRequest)
{
    m_server.Set("/file", Answer::Body(Support::PatternBody(123456)));

    EXPECT_EQ(SizesOf(SizeQuery({m_server.Url("/file")})), (std::vector<std::uint64_t>{123456}));

    const auto requests = m_server.RequestsTo("/file");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // The length of the file as stored, as the download fetches it.
    EXPECT_FALSE(requests[0].HasHeader("Accept-Encoding"));
}

TEST_F(DownloadSizeQueryTest, SizeThatCannotBeLearnedIsZero)
{
    Answer unsized = Answer::Body("12345");
    unsized.noContentLength = true;
    m_server.Set("/unsized", unsized);
    m_server.Set("/missing", Answer::Status(404));
    Answer noHead = Answer::Body("12345");
    noHead.headNotAllowed = true;
    m_server.Set("/no-head", noHead);
    m_server.Set("/known", Answer::Body("12345"));
    std::string closedUrl;
    {
        // The server stops at the end of this block, which leaves a URL with nothing listening
        // behind it.
        TestServer closed;
        closedUrl = closed.Url("/x");
    }

    const SizeQuery query({m_server.Url("/unsized"), m_server.Url("/missing"), m_server.Url("/no-head"), closedUrl,
                           "ftp://127.0.0.1/x", "not a url", m_server.Url("/known")});

    // The known size comes last, so six failures before it must neither stop it nor shift its
    // place.
    EXPECT_EQ(SizesOf(query), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 5}));
}

TEST_F(DownloadSizeQueryTest, LengthsOfRedirectAndErrorRepliesAreNeverTheSize)
{
    // 153 differs from the 5 bytes of the file and the 2 of the error page, so a wrong size tells
    // which reply it came from.
    const std::string redirectBody = Support::PatternBody(153);
    m_server.Set("/file", Answer::Body("12345"));
    m_server.Set("/missing", Answer::Status(404, "no"));
    m_server.Set("/moved", Answer::Redirect("/file", 302, redirectBody));
    m_server.Set("/moved-to-missing", Answer::Redirect("/missing", 302, redirectBody));
    // Without a Location the redirect is the final reply.
    m_server.Set("/not-followed", Answer::Status(300, redirectBody));

    const SizeQuery query({m_server.Url("/moved"), m_server.Url("/missing"), m_server.Url("/moved-to-missing"),
                           m_server.Url("/not-followed")});

    EXPECT_EQ(SizesOf(query), (std::vector<std::uint64_t>{5, 0, 0, 0}));
}

TEST_F(DownloadSizeQueryTest, StalledServerGivesZeroAfterTheLowSpeedLimit)
{
    Answer stalled = Answer::Body("12345");
    // Five minutes is longer than the 60 seconds SizesOf waits, so the 0 can only come from the
    // query giving up by itself.
    stalled.delay = std::chrono::minutes(5);
    m_server.Set("/stalled", stalled);

    EXPECT_EQ(SizesOf(SizeQuery({m_server.Url("/stalled")})), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(m_server.RequestsTo("/stalled").size(), 1u);
}

TEST_F(DownloadSizeQueryTest, QueryThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    Support::RedirectServers servers;
    std::vector<std::string> urls;
    std::vector<std::uint64_t> expected;
    for (const Support::RedirectCase& c : Support::RedirectCases()) {
        urls.push_back(servers.Serve(c, "/image", Answer::Body("12345")));
        expected.push_back(c.followed ? 5 : 0);
    }

    EXPECT_EQ(SizesOf(SizeQuery(urls)), expected);
    for (const Support::RedirectCase& c : Support::RedirectCases()) {
        SCOPED_TRACE(c.name);
        // A size of 0 alone would not show whether the target was asked and its answer dropped, so
        // the server's own record is checked as well.
        EXPECT_EQ(servers.Reached(c, "/image"), c.followed);
    }
}

TEST_F(DownloadSizeQueryTest, NothingIsAskedWhenSizesAreUnavailable)
{
    m_server.Set("/file", Answer::Body("12345"));
    Settings::Set(Settings::AssumeContentLengthUnavailable, std::string("1"));
    bool finished = false;

    const SizeQuery query({m_server.Url("/file"), m_server.Url("/file")}, {}, [&] { finished = true; });

    // Known inside the constructor.
    EXPECT_TRUE(finished);
    EXPECT_EQ(SizesOf(query), (std::vector<std::uint64_t>{0, 0}));
    // A value of another type is a failure: 0, and no request either.
    Settings::Set(Settings::AssumeContentLengthUnavailable, true);
    EXPECT_EQ(SizesOf(SizeQuery({m_server.Url("/file")})), (std::vector<std::uint64_t>{0}));
    // Checked after both queries, the one with the text "1" and the one with the bool, and before
    // the last query, which does send a request.
    EXPECT_TRUE(m_server.Requests().empty());

    // An empty text means the size is asked for.
    Settings::Set(Settings::AssumeContentLengthUnavailable, std::string());
    EXPECT_EQ(SizesOf(SizeQuery({m_server.Url("/file")})), (std::vector<std::uint64_t>{5}));
}

TEST_F(DownloadSizeQueryTest, DestructionEndsStalledQueries)
{
    Answer stalled = Answer::Body("12345");
    stalled.delay = std::chrono::minutes(5);
    m_server.Set("/stalled", stalled);
    {
        const SizeQuery query({m_server.Url("/stalled"), m_server.Url("/stalled")});
        // Both requests must be in before the checks below, or the test could end a query that had
        // not started its transfers.
        ASSERT_TRUE(m_server.WaitForRequests("/stalled", 2, 30s));
        EXPECT_FALSE(query.WaitFor(0ms));
        EXPECT_TRUE(query.Sizes().empty());
    }
    // Destruction returned while the server still holds both answers back.
    EXPECT_EQ(m_server.RequestsTo("/stalled").size(), 2u);
}

} // namespace
} // namespace Korvel
