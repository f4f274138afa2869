/*
 * Drives GetDownloadSize against a local server and checks what comes back: the announced length,
 * or 0 when no size can be had. A test first sets the server's answers, then asks for a size, and
 * where it matters reads the recorded requests to see whether and how the server was asked. The
 * fixture clears the setting that can switch the request off, so each test starts from the same
 * default.
 */
#include "logic/downloader/Downloader.h"

#include "utils/Settings.h"

#include "support/ClearedSettings.h"
#include "support/ScopedEnvironment.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

namespace Korvel {
namespace {

using namespace std::chrono_literals;
namespace Support = ::Korvel::Test;
using Support::Answer;
using Support::TestServer;

class GetDownloadSizeTest : public ::testing::Test {
protected:
    Support::ClearedSettings m_settings{Settings::AssumeContentLengthUnavailable};
    Support::NoProxyEnvironment m_noProxy;
    TestServer m_server;
};

TEST_F(GetDownloadSizeTest, GivesTheAnnouncedLengthFromAHeadRequest)
{
    m_server.Set("/file", Answer::Body(Support::PatternBody(123456)));

    EXPECT_EQ(GetDownloadSize(m_server.Url("/file")), 123456u);

    const auto requests = m_server.RequestsTo("/file");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
}

TEST_F(GetDownloadSizeTest, GivesZeroWhenTheSizeCannotBeLearned)
{
    Answer unsized = Answer::Body("12345");
    unsized.noContentLength = true;
    m_server.Set("/unsized", unsized);
    m_server.Set("/missing", Answer::Status(404));
    Answer noHead = Answer::Body("12345");
    noHead.headNotAllowed = true;
    m_server.Set("/no-head", noHead);
    // The server ends with the inner block while its URL lives on, which gives an address where
    // nobody answers any more.
    std::string closedUrl;
    {
        TestServer closed;
        closedUrl = closed.Url("/x");
    }

    for (const std::string& url : {m_server.Url("/unsized"), m_server.Url("/missing"), m_server.Url("/no-head"),
                                   closedUrl, std::string("ftp://127.0.0.1/x"), std::string("not a url")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(GetDownloadSize(url), 0u);
    }
}

TEST_F(GetDownloadSizeTest, SettingAsksForNoRequest)
{
    m_server.Set("/file", Answer::Body("12345"));

    Settings::Set(Settings::AssumeContentLengthUnavailable, std::string("1"));
    EXPECT_EQ(GetDownloadSize(m_server.Url("/file")), 0u);
    // A value of another type is a failure: 0, and no request either.
    Settings::Set(Settings::AssumeContentLengthUnavailable, true);
    EXPECT_EQ(GetDownloadSize(m_server.Url("/file")), 0u);
    EXPECT_TRUE(m_server.RequestsTo("/file").empty());

    // An empty text means the size is asked for.
    Settings::Set(Settings::AssumeContentLengthUnavailable, std::string());
    EXPECT_EQ(GetDownloadSize(m_server.Url("/file")), 5u);
}

TEST_F(GetDownloadSizeTest, StalledServerGivesZeroAfterTheLowSpeedLimit)
{
    // The five-minute delay holds back the answer, so it is the client's own limit that has to end
    // the call. The single recorded request shows that the server was reached and that the stalled
    // attempt was not repeated.
    Answer stalled = Answer::Body("12345");
    stalled.delay = std::chrono::minutes(5);
    m_server.Set("/stalled", stalled);

    EXPECT_EQ(GetDownloadSize(m_server.Url("/stalled")), 0u);
    EXPECT_EQ(m_server.RequestsTo("/stalled").size(), 1u);
}

} // namespace
} // namespace Korvel
