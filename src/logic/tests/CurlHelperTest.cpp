/*
 * Exercises the libcurl wrappers with real transfers against local test servers and a test proxy,
 * and compares the exception texts word for word. CurlEasy runs one blocking transfer, while
 * CurlMulti drives several through repeated Perform, GetCompletedSessions and Poll calls; in both
 * a failure surfaces as an exception that names the libcurl call. Bodies arrive through Collect,
 * and ErrorOf turns an expected exception into a string to compare. Proxy and CA settings come
 * from environment variables, so tests change them through scoped objects that must stay alive for
 * as long as the transfers that rely on them.
 */
#include "logic/helpers/CurlHelper.h"
#include "logic/helpers/CurlHelperDetail.h"

#include "support/RedirectServers.h"
#include "support/TestCa.h"
#include "support/TestProxy.h"
#include "support/TestServer.h"

#include "Vek/Networking/NativeProxyProvider.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace Korvel {
namespace Curl {
namespace {

using namespace std::chrono_literals;
namespace Support = ::Korvel::Test;
using Support::Answer;
using Support::NoProxyEnvironment;
using Support::ScopedEnvironment;
using Support::TestServer;

// Write callback for libcurl. It may be called several times for one body, hence the append, and
// it must return the full byte count: any other number makes libcurl abort the transfer with
// CURLE_WRITE_ERROR. The target is the std::string given as CURLOPT_WRITEDATA.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The text of the exception that f raises, "" when it raises none.
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        // Only types derived from std::exception end up as text; anything else passes through and
        // fails the test.
        return e.what();
    }
    return {};
}

// The environment members are declared before the server, so they are in force before it is built
// and are undone after it is gone. A test that needs a proxy or a CA bundle sets its own on top.
class CurlHelperTest : public ::testing::Test {
protected:
    NoProxyEnvironment m_noProxy;
    ScopedEnvironment m_noBundle{"CURL_CA_BUNDLE", std::nullopt};
    TestServer m_server;
};

// One row for CheckResult: the code put in, the whole message expected, and whether it must come
// as a RequestTimeout rather than as a plain std::runtime_error.
struct ResultCase {
    CURLcode code;
    std::string text;
    bool timeout;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the code for a parameter
// instead of its raw bytes.
void PrintTo(const ResultCase& c, std::ostream* out)
{
    *out << "code " << static_cast<int>(c.code);
}

class CheckResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(CheckResultTest, RaisesTheFixedText)
{
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), &curl_easy_cleanup);
    const ResultCase& c = GetParam();
    // RequestTimeout is caught first, so that a timeout which is also a std::runtime_error is not
    // judged by the second handler, which expects the timeout flag to be false.
    try {
        CheckResult("curl_multi_perform", handle.get(), c.code);
        FAIL() << "no exception";
    } catch (const RequestTimeout& e) {
        EXPECT_TRUE(c.timeout);
        EXPECT_EQ(e.what(), c.text);
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(c.timeout);
        EXPECT_EQ(e.what(), c.text);
    }
}

// The messages are compared whole, with the name of the call in front, so any rewording shows up
// here. Only the timeout row sets the flag.
INSTANTIATE_TEST_SUITE_P(
    Codes, CheckResultTest,
    ::testing::ValuesIn(std::vector<ResultCase>{
        // A handle without a response reads status 0.
        {CURLE_HTTP_RETURNED_ERROR, "curl_multi_perform failed: http response code = 0", false},
        {CURLE_OPERATION_TIMEDOUT, "curl_multi_perform failed: Timeout was reached", true},
        {CURLE_PARTIAL_FILE, "curl_multi_perform failed: Transferred a partial file", false},
        {CURLE_WRITE_ERROR, "curl_multi_perform failed: Failed writing received data to disk/application", false},
        {CURLE_ABORTED_BY_CALLBACK, "curl_multi_perform failed: Operation was aborted by an application callback",
         false},
        {CURLE_COULDNT_CONNECT, "curl_multi_perform failed: Couldn't connect to server", false},
        {CURLE_COULDNT_RESOLVE_HOST, "curl_multi_perform failed: Couldn't resolve host name", false},
        {CURLE_PEER_FAILED_VERIFICATION, "curl_multi_perform failed: SSL peer certificate or SSH remote key was not OK",
         false},
        {CURLE_TOO_MANY_REDIRECTS, "curl_multi_perform failed: Number of redirects hit maximum amount", false},
        {CURLE_UNSUPPORTED_PROTOCOL, "curl_multi_perform failed: Unsupported protocol", false},
    }));

TEST(CheckResultTest, SuccessRaisesNothing)
{
    // With CURLE_OK a null handle is acceptable: nothing about a response has to be read for a
    // success.
    EXPECT_NO_THROW(CheckResult("curl_easy_perform", nullptr, CURLE_OK));
}

TEST(ProxyAddressTest, CarriesTheSchemeOfTheProxyTypeAndNeverItsCredentials)
{
    using Networking::ProxyInfo;
    const std::vector<std::pair<ProxyInfo, std::string>> cases = {
        {{ProxyInfo::Http, "127.0.0.1", 8080, "", ""}, "http://127.0.0.1"},
        {{ProxyInfo::Https, "proxy.example", 443, "user", "secret"}, "https://proxy.example"},
        {{ProxyInfo::Socks4, "p", 1080, "user", ""}, "socks4://p"},
        {{ProxyInfo::Socks4a, "p", 1080, "", ""}, "socks4a://p"},
        {{ProxyInfo::Socks5, "p", 1080, "", "secret"}, "socks5://p"},
        {{ProxyInfo::Socks5h, "[::1]", 1080, "p@ss", "w:rd"}, "socks5h://[::1]"},
    };
    for (const auto& [proxy, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(ProxyAddress(proxy), expected);
    }
}

TEST_F(CurlHelperTest, PerformFetchesTheBodyWithChainedOptions)
{
    m_server.Set("/a", Answer::Body("payload"));
    std::string body;
    CurlEasy easy(m_server.Url("/a"));

    // Set and SetHeader return the object itself, which allows the chain. The address of body is
    // stored, so the string has to live until Perform returns.
    easy.Set(CURLOPT_WRITEFUNCTION, &Collect)
        .Set(CURLOPT_WRITEDATA, &body)
        .SetHeader("X-First: 1")
        .SetHeader("X-Second: 2")
        .Perform();

    EXPECT_EQ(body, "payload");
    const auto requests = m_server.RequestsTo("/a");
    ASSERT_EQ(requests.size(), 1u);
    // Both headers arrive, so a second SetHeader adds to the list and does not replace the first.
    EXPECT_EQ(requests[0].Header("X-First"), "1");
    EXPECT_EQ(requests[0].Header("X-Second"), "2");
    // Every transfer offers the encodings libcurl can decode.
    EXPECT_NE(requests[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(CurlHelperTest, GzipBodiesAreDecoded)
{
    // libcurl hands the callback at most CURL_MAX_WRITE_SIZE bytes at a time, 16384 by default, so
    // 50000 decoded bytes take at least four calls of Collect and also test that the pieces are
    // joined in order.
    Answer answer = Answer::Body(Support::PatternBody(50000));
    answer.gzip = true;
    m_server.Set("/z", answer);
    std::string body;

    CurlEasy(m_server.Url("/z")).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();

    EXPECT_EQ(body, Support::PatternBody(50000));
}

TEST_F(CurlHelperTest, HttpErrorStatusRaisesItsCode)
{
    m_server.Set("/missing", Answer::Status(404, "no"));
    // The same text as the CURLE_HTTP_RETURNED_ERROR row above, but with the status of a real
    // response in place of 0.
    EXPECT_EQ(ErrorOf([&] { CurlEasy(m_server.Url("/missing")).Perform(); }),
              "curl_easy_perform failed: http response code = 404");
    m_server.Set("/broken", Answer::Status(500));
    EXPECT_EQ(ErrorOf([&] { CurlEasy(m_server.Url("/broken")).Perform(); }),
              "curl_easy_perform failed: http response code = 500");
}

TEST_F(CurlHelperTest, TimeLimitRaisesRequestTimeout)
{
    Answer slow = Answer::Body("late");
    slow.delay = 60s;
    m_server.Set("/slow", slow);
    CurlEasy easy(m_server.Url("/slow"));
    // The suffix gives the long that libcurl reads for this option. The server holds its answer
    // for 60 seconds, so a limit of 300 ms is what ends the transfer.
    easy.Set(CURLOPT_TIMEOUT_MS, 300L);

    try {
        easy.Perform();
        FAIL() << "no exception";
    } catch (const RequestTimeout& e) {
        EXPECT_STREQ(e.what(), "curl_easy_perform failed: Timeout was reached");
    }
}

TEST_F(CurlHelperTest, ContentLengthIsMinusOneWhenNoneIsAnnounced)
{
    m_server.Set("/sized", Answer::Body("12345"));
    Answer unsized = Answer::Body("12345");
    unsized.noContentLength = true;
    m_server.Set("/unsized", unsized);

    CurlEasy sized(m_server.Url("/sized"));
    // CURLOPT_NOBODY makes this a HEAD request: the 5 comes from the Content-Length header and not
    // from counted bytes.
    sized.Set(CURLOPT_NOBODY, 1L).Perform();
    CurlEasy unsizedEasy(m_server.Url("/unsized"));
    unsizedEasy.Set(CURLOPT_NOBODY, 1L).Perform();

    EXPECT_EQ(sized.GetContentLength(), 5);
    EXPECT_EQ(unsizedEasy.GetContentLength(), -1);
}

TEST_F(CurlHelperTest, RedirectsAreFollowedUpToTen)
{
    m_server.Set("/end", Answer::Body("end"));
    for (int i = 0; i < 10; ++i) {
        m_server.Set("/hop" + std::to_string(i), Answer::Redirect("/hop" + std::to_string(i + 1)));
    }
    m_server.Set("/hop10", Answer::Redirect("/end"));
    m_server.Set("/loop", Answer::Redirect("/loop"));
    std::string body;

    // Starting at /hop1 gives exactly ten redirects: nine from /hop1 to /hop10, then one to /end.
    // Starting at /hop0 would be the eleventh and fail.
    CurlEasy(m_server.Url("/hop1")).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();

    EXPECT_EQ(body, "end");
    EXPECT_EQ(ErrorOf([&] { CurlEasy(m_server.Url("/loop")).Perform(); }),
              "curl_easy_perform failed: Number of redirects hit maximum amount");
    // The first request plus ten followed redirects make 11; the redirect in the eleventh answer
    // is no longer followed.
    EXPECT_EQ(m_server.RequestsTo("/loop").size(), 11u);
}

TEST_F(CurlHelperTest, OnlyHttpAndHttpsAreReachable)
{
    m_server.Set("/to-file", Answer::Redirect("file:///etc/hostname"));
    m_server.Set("/to-ftp", Answer::Redirect("ftp://127.0.0.1/x"));

    for (const char* path : {"/to-file", "/to-ftp"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ErrorOf([&] { CurlEasy(m_server.Url(path)).Perform(); }),
                  "curl_easy_perform failed: Unsupported protocol");
    }
    // The limit holds for the first URL as well as for redirect targets, so a file URL fails
    // before any server is involved.
    EXPECT_EQ(ErrorOf([] { CurlEasy("file:///etc/hostname").Perform(); }),
              "curl_easy_perform failed: Unsupported protocol");
}

TEST_F(CurlHelperTest, TransferThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    Support::RedirectServers servers;
    for (const Support::RedirectCase& c : Support::RedirectCases()) {
        SCOPED_TRACE(c.name);
        const std::string url = servers.Serve(c, "/a", Answer::Body("moved"));
        std::string body;

        const std::string error = ErrorOf(
            [&] { CurlEasy(url).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform(); });

        // Asks the target server itself whether a request came in: a refused redirect must not
        // even be sent, which the error text alone would not show.
        EXPECT_EQ(servers.Reached(c, "/a"), c.followed);
        EXPECT_EQ(body, c.followed ? "moved" : "");
        EXPECT_EQ(error, c.followed ? "" : "curl_easy_perform failed: Unsupported protocol");
    }
}

TEST_F(CurlHelperTest, HttpsTrustsTheBundleNamedByCurlCaBundle)
{
    Support::TestCa ca;
    Support::TestCa otherCa;
    TestServer secure(ca);
    TestServer untrusted(otherCa);
    secure.Set("/s", Answer::Body("secret"));
    untrusted.Set("/s", Answer::Body("secret"));
    const std::string verificationFailure =
        "curl_easy_perform failed: SSL peer certificate or SSH remote key was not OK";

    // Without the variable the system store is used, which does not know the test CA.
    EXPECT_EQ(ErrorOf([&] { CurlEasy(secure.Url("/s")).Perform(); }), verificationFailure);

    // From here to the end of the test the variable names a bundle with the first CA. It is set
    // before the next CurlEasy is built.
    Support::ScopedCaBundle trust(ca);
    std::string body;
    CurlEasy(secure.Url("/s")).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();
    EXPECT_EQ(body, "secret");
    // The second server's certificate comes from the other CA. Its refusal shows that the bundle
    // selects whom to trust and does not merely switch verification off.
    EXPECT_EQ(ErrorOf([&] { CurlEasy(untrusted.Url("/s")).Perform(); }), verificationFailure);
}

TEST_F(CurlHelperTest, HttpGoesThroughTheSystemProxy)
{
    Support::TestProxy proxy;
    // The upper-case name, which libcurl itself ignores for http: only the system
    // proxy lookup can route this transfer.
    ScopedEnvironment useProxy("HTTP_PROXY", proxy.Url());
    m_server.Set("/p", Answer::Body("proxied"));
    std::string body;

    CurlEasy(m_server.Url("/p")).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();

    EXPECT_EQ(body, "proxied");
    const auto forwarded = proxy.Forwarded();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].method, "GET");
    // A plain http request to a proxy carries the absolute URL as its target, not just the path.
    EXPECT_EQ(forwarded[0].target, m_server.Url("/p"));
}

TEST_F(CurlHelperTest, HttpsTunnelsThroughTheSystemProxyAndStillVerifiesTheServer)
{
    Support::TestCa ca;
    Support::TestCa otherCa;
    TestServer secure(ca);
    TestServer untrusted(otherCa);
    secure.Set("/p", Answer::Body("tunnelled"));
    untrusted.Set("/p", Answer::Body("tunnelled"));
    Support::TestProxy proxy;
    ScopedEnvironment useProxy("https_proxy", proxy.Url());
    Support::ScopedCaBundle trust(ca);
    std::string body;

    CurlEasy(secure.Url("/p")).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();
    const std::string failure = ErrorOf([&] { CurlEasy(untrusted.Url("/p")).Perform(); });

    EXPECT_EQ(body, "tunnelled");
    EXPECT_EQ(failure, "curl_easy_perform failed: SSL peer certificate or SSH remote key was not OK");
    const auto forwarded = proxy.Forwarded();
    // Both transfers open a tunnel, the failing one too: the server's certificate is seen only in
    // the TLS handshake, which runs inside the tunnel.
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].method, "CONNECT");
    // CONNECT names just host and port, so the path /p is not visible to the proxy.
    EXPECT_EQ(forwarded[0].target, "127.0.0.1:" + std::to_string(secure.Port()));
}

// A proxy that wants Basic credentials, given in the proxy variable as
// curl, apt and wget take them: percent-encoded where a character is reserved.
TEST_F(CurlHelperTest, ProxyCredentialsReachTheProxyAndARefusalNamesItsStatus)
{
    Support::TestCa ca;
    TestServer secure(ca);
    secure.Set("/p", Answer::Body("tunnelled"));
    m_server.Set("/p", Answer::Body("forwarded"));
    const Support::ProxyCredentials credentials{"p@ss", "w:rd"};
    Support::TestProxy proxy(credentials);
    Support::ScopedCaBundle trust(ca);
    struct Case {
        const char* variable;
        std::string url;
        std::string body;
        // Without credentials: the tunnel is refused; a forwarded request gets the proxy's own answer.
        std::string refusal;
    };
    // For https the 407 answers the CONNECT, so there is no response from the server and its
    // status stays 0. For http the proxy's 407 is itself the response to the request.
    const Case cases[] = {
        {"https_proxy", secure.Url("/p"), "tunnelled",
         "curl_easy_perform failed: http response code = 0, proxy response code = 407"},
        {"HTTP_PROXY", m_server.Url("/p"), "forwarded", "curl_easy_perform failed: http response code = 407"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const ScopedEnvironment useProxy(c.variable, proxy.Url("p%40ss:w%3Ard"));
        // One proxy serves both rows and keeps its list, so each row counts from the length it
        // finds.
        const std::size_t before = proxy.Forwarded().size();
        std::string body;

        CurlEasy(c.url).Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &body).Perform();

        EXPECT_EQ(body, c.body);
        const auto forwarded = proxy.Forwarded();
        ASSERT_EQ(forwarded.size(), before + 1);
        // The variable holds p%40ss:w%3Ard; the proxy must receive the decoded pair, user "p@ss"
        // and password "w:rd".
        EXPECT_EQ(forwarded.back().Header("Proxy-Authorization"), Support::TestProxy::BasicAuthorization(credentials));

        // Replaces the value of the same variable, now without credentials, for a fresh CurlEasy.
        useProxy.Set(proxy.Url());
        EXPECT_EQ(ErrorOf([&] { CurlEasy(c.url).Perform(); }), c.refusal);
    }
}

TEST_F(CurlHelperTest, MultiRaisesForAFailedTransferWithItsName)
{
    m_server.Set("/missing", Answer::Status(404));
    CurlEasy easy(m_server.Url("/missing"));
    CurlMulti multi;
    EXPECT_TRUE(multi.GetCompletedSessions().empty());
    multi.AddSession(easy);

    std::string error;
    // The cycle limit keeps a transfer that never ends from hanging the test: 1000 polls of at
    // most 100 ms wait about 100 seconds.
    for (int cycle = 0; cycle < 1000 && error.empty(); ++cycle) {
        multi.Perform();
        // A failed transfer is reported by an exception from GetCompletedSessions, not from
        // Perform.
        error = ErrorOf([&] { multi.GetCompletedSessions(); });
        multi.Poll(100ms);
    }
    // Taken out before either object is destroyed, as libcurl wants an easy handle removed from
    // its multi handle before cleanup.
    multi.RemoveSession(easy);

    EXPECT_EQ(error, "curl_multi_perform failed: http response code = 404");
}

TEST_F(CurlHelperTest, MultiReturnsTheFinishedTransfers)
{
    m_server.Set("/a", Answer::Body("a"));
    m_server.Set("/b", Answer::Body("b"));
    // Both transfers may share one string because their callbacks run on this thread, inside
    // Perform. Its content is not compared, since the order of the two bodies is open.
    std::string sink;
    CurlEasy a(m_server.Url("/a"));
    CurlEasy b(m_server.Url("/b"));
    for (CurlEasy* easy : {&a, &b}) {
        easy->Set(CURLOPT_WRITEFUNCTION, &Collect).Set(CURLOPT_WRITEDATA, &sink);
    }
    CurlMulti multi;
    multi.AddSession(a);
    multi.AddSession(b);

    std::vector<const CurlEasy*> finished;
    for (int cycle = 0; cycle < 1000 && finished.size() < 2; ++cycle) {
        multi.Perform();
        for (const CurlEasy& done : multi.GetCompletedSessions()) {
            finished.push_back(&done);
        }
        multi.Poll(100ms);
    }
    multi.RemoveSession(a);
    multi.RemoveSession(b);

    ASSERT_EQ(finished.size(), 2u);
    // Either transfer may finish first. Comparing both pairs also rejects one transfer reported
    // twice, which would give a size of 2 as well.
    EXPECT_TRUE((*finished[0] == a && *finished[1] == b) || (*finished[0] == b && *finished[1] == a));
    EXPECT_FALSE(a == b);
}

TEST(CurlMultiTest, WakeUpEndsAWaitingPoll)
{
    // Declared before the future below, whose destructor waits for the polling thread; the thread
    // is therefore done before this object goes away.
    CurlMulti multi;
    // A wake-up before the wait makes the next Poll return at once.
    multi.WakeUp();
    multi.Poll(std::chrono::minutes(10));

    auto polled = std::async(std::launch::async, [&] { multi.Poll(std::chrono::minutes(10)); });
    // Repeated until the waiting Poll has seen one; a generous bound only catches a hang.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (polled.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp) {
        multi.WakeUp();
    }
    ASSERT_EQ(polled.wait_for(0s), std::future_status::ready);
    // Rethrows whatever Poll may have thrown on the other thread.
    polled.get();
}

} // namespace
} // namespace Curl
} // namespace Korvel
