/*
 * Checks the libcurl wrappers on real handles: chaining, error texts, moves, header ownership and
 * repeated global setup. Tests that need a transfer let LoopbackService aim a CurlEasy at its own
 * HTTPS server, run perform, then compare the collected body or the requests that the server
 * recorded. The error tests need no server, since libcurl refuses the option or the scheme before
 * it connects.
 */
#include "Korvel/App/Selvid/CurlHelper.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Curl {
namespace {

// A loopback HTTPS service that the transfers below reach directly.
class LoopbackService {
public:
    static constexpr const char* kAnswer = "answer";

    LoopbackService() { m_server.Set(kPath, Korvel::Test::Answer::Body(kAnswer)); }

    // Points the transfer at the service, trusting its CA; the answer is
    // appended to body.
    CurlEasy& aim(CurlEasy& easy, std::string& body) const
    {
        // Only the address of body is stored, so body must outlive each perform on easy, or on the
        // object that easy is moved to.
        const std::string url = m_server.Url(kPath);
        const std::string caFile = m_ca.CaFile();
        // libcurl copies the texts; the callback goes through the variadic setter.
        return easy.set(CURLOPT_URL, url.c_str())
            .set(CURLOPT_CAINFO, caFile.c_str())
            .set(CURLOPT_WRITEDATA, &body)
            .set(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&collect))
            .set(CURLOPT_NOSIGNAL, 1L);
    }

    std::vector<Korvel::Test::Request> requests() const { return m_server.RequestsTo(kPath); }

private:
    static constexpr const char* kPath = "/answer";

    static size_t collect(char* data, size_t size, size_t count, void* body)
    {
        static_cast<std::string*>(body)->append(data, size * count);
        // Any count other than the one offered makes libcurl abort the transfer.
        return size * count;
    }

    Korvel::Test::NoProxyEnvironment m_noProxy;
    Korvel::Test::TestCa m_ca;
    // Built from m_ca, so it must stay declared after it; the server is then also destroyed first.
    Korvel::Test::TestServer m_server{m_ca};
};

// Returns "no failure" when the action does not throw, which matches none of the expected texts.
// Exceptions of other types pass through to the test.
std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

TEST(CurlEasyTest, SetChainsOnTheSameObject)
{
    CurlEasy easy;
    // The three calls go through the long, pointer and Header overloads in turn.
    EXPECT_EQ(&easy.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_URL, "https://127.0.0.1/").set(Header("A: b")), &easy);
}

TEST(CurlEasyTest, RefusedOptionNamesLibcurlsReason)
{
    CurlEasy easy;
    const std::string prefix = "cURL set option failed: ";
    // -1 is the lowest value that libcurl takes here and means no limit, so -2 is refused.
    EXPECT_EQ(failureText([&] { easy.set(CURLOPT_MAXREDIRS, -2L); }),
              prefix + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    EXPECT_EQ(failureText([&] { easy.set(CURLOPT_PROTOCOLS_STR, "no-such-protocol"); }),
              prefix + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CurlEasyTest, FailedTransferNamesLibcurlsReason)
{
    CurlEasy easy;
    // Both options are accepted; the scheme is checked against the protocol list only in perform.
    easy.set(CURLOPT_URL, "ftp://127.0.0.1/").set(CURLOPT_PROTOCOLS_STR, "http,https");
    EXPECT_EQ(failureText([&] { easy.perform(); }),
              std::string("cURL perform failed: ") + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CurlEasyTest, MovedFromObjectHoldsNoTransfer)
{
    CurlEasy first;
    CurlEasy second(std::move(first));
    EXPECT_NO_THROW(second.set(CURLOPT_NOSIGNAL, 1L));
    // Using first after the move is deliberate: its m_impl is null, and set must throw rather than
    // dereference it.
    EXPECT_THROW(first.set(CURLOPT_NOSIGNAL, 1L), std::runtime_error);

    CurlEasy third;
    third = std::move(second);
    EXPECT_NO_THROW(third.set(CURLOPT_NOSIGNAL, 1L));
    EXPECT_THROW(second.set(CURLOPT_NOSIGNAL, 1L), std::runtime_error);
}

TEST(CurlEasyTest, HeaderListSurvivesMovesUntilTheTransferTakesIt)
{
    LoopbackService service;
    Header header("Accept: application/json");
    header.add("X-One: 1").add("X-Two: 2");
    Header moved(std::move(header));
    Header assigned;
    assigned = std::move(moved);
    CurlEasy easy;
    std::string body;
    service.aim(easy, body).set(std::move(assigned));
    // The transfer keeps the list it took when it moves.
    CurlEasy taken(std::move(easy));
    taken.perform();
    // A later list takes the place of the one before, which is never sent.
    taken.set(Header("X-Dropped: 0")).set(Header("X-Other: 3"));
    taken.perform();

    const std::vector<Korvel::Test::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_EQ(requests[0].Header("X-One"), "1");
    EXPECT_EQ(requests[0].Header("X-Two"), "2");
    EXPECT_EQ(requests[1].Header("X-Other"), "3");
    EXPECT_FALSE(requests[1].HasHeader("X-Dropped"));
    EXPECT_FALSE(requests[1].HasHeader("X-One"));
    // The write target stays set across the move and both transfers, so body holds "answeranswer".
    EXPECT_EQ(body, std::string(LoopbackService::kAnswer) + LoopbackService::kAnswer);
}

TEST(CurlGlobalStateGuardTest, BracketsLibcurlsGlobalState)
{
    LoopbackService service;
    // Twice: the state that one guard leaves behind serves the next one.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Declared before easy so that the easy handle is cleaned up before curl_global_cleanup
        // runs.
        CurlGlobalStateGuard guard;
        CurlEasy easy;
        std::string body;
        service.aim(easy, body).perform();
        EXPECT_EQ(body, LoopbackService::kAnswer);
    }
    EXPECT_EQ(service.requests().size(), 2u);
}

} // namespace
} // namespace Curl
} // namespace Korvel
