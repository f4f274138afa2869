/*
 * Drives the loopback server and the proxies with real libcurl transfers and compares what the
 * client got with what the server or proxy recorded. A typical test scripts an answer for a path,
 * fetches it, then reads the recorded requests. Where an answer is held back, the client runs on a
 * second thread, and the test waits until its request is recorded before it opens the gate or
 * stops the server. The fault table runs one test body over many Answer settings.
 */
#include "support/TestServer.h"
#include "support/DelayProxy.h"
#include "support/TestCa.h"
#include "support/TestProxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace Korvel {
namespace Test {
namespace {

using namespace std::chrono_literals;

struct Fetched {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response came. A body cut short still shows 200 here, and only code tells of
    // the failure.
    long status = 0;
    std::string body;
    // The header lines of every response, redirects included.
    std::string headers;
};

// Fits both the body and the header callback of libcurl. It must return the full byte count, since
// a smaller one makes libcurl fail the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Cleanup also closes the connections that the handle kept alive, so no idle one is left to hold
// up the server's stop.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// A plain libcurl fetch, so the server is checked without the code it serves.
Fetched Fetch(const std::string& url, const std::string& method = "GET", const std::string& proxy = {},
              const std::string& caFile = {})
{
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    Fetched result;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Collect);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &result.headers);
    // With this option set libcurl decodes a compressed body itself, so the gzip cases can compare
    // with the original bytes.
    curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING, "");
    // Status and body are those of the last response: libcurl skips the body of a redirect that it
    // follows.
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // A transfer that never finishes ends in an error after 30 seconds instead of hanging the test
    // run.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
    // Set even when no proxy is wanted: an empty string keeps libcurl from taking a proxy from the
    // environment variables.
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy.c_str());
    if (!caFile.empty()) {
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, caFile.c_str());
    }
    // Any method other than HEAD and POST goes out as GET.
    if (method == "HEAD") {
        curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // This option alone turns the request into a POST. libcurl keeps the pointer without
        // copying the data, which a string literal allows.
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, "posted & body");
    }
    result.code = curl_easy_perform(easy.get());
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

TEST(TestServerTest, RecordsEveryPartOfARequest)
{
    TestServer server;
    server.Set("/echo", Answer::Body("hello", "text/plain"));

    const Fetched fetched = Fetch(server.Url("/echo?key=a%20b&x=1"), "POST");

    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "hello");
    const auto requests = server.RequestsTo("/echo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The query stays as it was sent, and only Param decodes it: a%20b becomes "a b".
    EXPECT_EQ(requests[0].query, "key=a%20b&x=1");
    EXPECT_EQ(requests[0].Param("key"), "a b");
    EXPECT_EQ(requests[0].Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(requests[0].body, "posted & body");
}

// One row of the fault table. Rows fill the fields by position, so a new field belongs at the end
// with a default. The name becomes part of the test's name, so it must be unique and hold only
// letters and digits.
struct FaultCase {
    std::string name;
    Answer answer;
    std::string method;
    CURLcode code;
    long status;
    std::string body;
    // A header line that the answer carries, when given.
    std::string header = {};
};

// Keeps the registered test names short.
void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.name;
}

class TestServerFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TestServerFaultTest, GivesTheClientTheScriptedFault)
{
    TestServer server;
    // Only the redirect rows get here, by following their Location header.
    server.Set("/target", Answer::Body("redirected"));
    server.Set("/x", GetParam().answer);

    const Fetched fetched = Fetch(server.Url("/x"), GetParam().method);

    EXPECT_EQ(fetched.code, GetParam().code);
    EXPECT_EQ(fetched.status, GetParam().status);
    // After a failed transfer the body holds whatever came before the cut, so it is not compared
    // and such rows leave it empty.
    if (fetched.code == CURLE_OK) {
        EXPECT_EQ(fetched.body, GetParam().body);
    }
    // For a row without a header the search text is empty and is found at position 0, so the check
    // passes.
    EXPECT_NE(fetched.headers.find(GetParam().header), std::string::npos) << fetched.headers;
}

// Changes its own copy and returns it, so a row can adjust an Answer within one expression. A
// plain function pointer is enough because the lambdas in the table capture nothing.
Answer With(Answer answer, void (*change)(Answer&))
{
    change(answer);
    return answer;
}

// With 100000 bytes, a drop after 5000 or a stall after 10 falls well inside the body.
const std::string kBody = PatternBody(100000);

// DropMidBody sends 5000 of 100000 bytes and ShortBody 5 of an announced 10, and libcurl reports
// both as a partial file. NoContentLength also ends with a closed connection but succeeds, as no
// length was promised. In RedirectWithBody the length 153 is found among the headers of the first
// response, while status and body come from the second. The 5 bytes beyond 3 MiB make GzipBomb end
// on an uneven piece.
INSTANTIATE_TEST_SUITE_P(Faults, TestServerFaultTest,
                         ::testing::ValuesIn(std::vector<FaultCase>{
                             {"Plain", Answer::Body(kBody), "GET", CURLE_OK, 200, kBody},
                             {"Status404", Answer::Status(404, "not found"), "GET", CURLE_OK, 404, "not found"},
                             {"Status500", Answer::Status(500), "GET", CURLE_OK, 500, ""},
                             {"DropMidBody", With(Answer::Body(kBody), [](Answer& a) { a.dropAfter = 5000; }), "GET",
                              CURLE_PARTIAL_FILE, 200, ""},
                             {"ShortBody", With(Answer::Body("12345"), [](Answer& a) { a.announcedLength = 10; }),
                              "GET", CURLE_PARTIAL_FILE, 200, ""},
                             {"Gzip", With(Answer::Body(kBody), [](Answer& a) { a.gzip = true; }), "GET", CURLE_OK, 200,
                              kBody},
                             {"NoContentLength", With(Answer::Body(kBody), [](Answer& a) { a.noContentLength = true; }),
                              "GET", CURLE_OK, 200, kBody},
                             {"Chunked", With(Answer::Body(kBody), [](Answer& a) { a.chunked = true; }), "GET",
                              CURLE_OK, 200, kBody, "Transfer-Encoding: chunked"},
                             {"Trickle",
                              With(Answer::Body("abcdefgh"),
                                   [](Answer& a) {
                                       // Eight bytes in pieces of three go out as "abc", "def" and
                                       // "gh", so a shorter last piece is covered too.
                                       a.trickleBytes = 3;
                                       a.trickleInterval = 10ms;
                                   }),
                              "GET", CURLE_OK, 200, "abcdefgh"},
                             {"HeadNotAllowed", With(Answer::Body(kBody), [](Answer& a) { a.headNotAllowed = true; }),
                              "HEAD", CURLE_OK, 405, ""},
                             {"Redirect", Answer::Redirect("/target"), "GET", CURLE_OK, 200, "redirected"},
                             {"RedirectWithBody", Answer::Redirect("/target", 301, PatternBody(153)), "GET", CURLE_OK,
                              200, "redirected", "Content-Length: 153"},
                             {"GzipBomb", Answer::GzipBomb(3 * 1024 * 1024 + 5), "GET", CURLE_OK, 200,
                              std::string(3 * 1024 * 1024 + 5, '\0')},
                         }),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The body already holds the compressed bytes. At about 1 KiB per MiB, 64 MiB come to some 64 KiB,
// well under the limit.
TEST(TestServerTest, GzipBombIsSmallOnTheWire)
{
    EXPECT_LT(Answer::GzipBomb(64 * 1024 * 1024).body.size(), 256u * 1024);
}

// Counts the bytes and drops them. Once the total reaches 1 MiB it returns 0, which libcurl takes
// as a write error and ends the transfer; the last piece is counted as well.
size_t TakeAMiB(char*, size_t size, size_t count, void* taken)
{
    auto& total = *static_cast<std::size_t*>(taken);
    total += size * count;
    return total < 1024 * 1024 ? size * count : 0;
}

TEST(TestServerTest, EndlessBodyGoesOnUntilTheClientHangsUp)
{
    TestServer server;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "up to the end of the connection");
        Answer endless;
        endless.endless = true;
        endless.chunked = chunked;
        server.Set("/endless", endless);
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::size_t taken = 0;
        std::string headers;
        // libcurl copies string options, so the temporary URL may go at the end of this statement.
        curl_easy_setopt(easy.get(), CURLOPT_URL, server.Url("/endless").c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &TakeAMiB);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &taken);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Collect);
        curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &headers);

        // The write error is the expected end here: the body has none, and this handle has no
        // timeout, so only TakeAMiB stops it.
        EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_WRITE_ERROR);
        EXPECT_GE(taken, 1024u * 1024);
        curl_off_t length = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // libcurl gives -1 when the response named no length.
        EXPECT_EQ(length, -1);
        EXPECT_EQ(headers.find("Transfer-Encoding: chunked") != std::string::npos, chunked) << headers;
    }
}

TEST(TestServerTest, CountsTheConnectionsThatCarriedRequests)
{
    TestCa ca;
    // With the default of 5 requests per connection the server would close it before the eight
    // requests below were through, and the count would not stay at 1.
    TestServer server(ca, ServerCapacity{32, 100, std::chrono::seconds(1)});
    server.Set("/x", Answer::Body("x"));
    {
        // One handle keeps its connection for every request.
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::string sink;
        curl_easy_setopt(easy.get(), CURLOPT_URL, server.Url("/x").c_str());
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca.CaFile().c_str());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
        }
    }
    EXPECT_EQ(server.Connections(), 1u);
    // Fetch uses a handle of its own and so opens a new connection: two in all, with 8 + 1 = 9
    // requests.
    Fetch(server.Url("/x"), "GET", {}, ca.CaFile());
    EXPECT_EQ(server.Connections(), 2u);
    EXPECT_EQ(server.RequestsTo("/x").size(), 9u);
}

TEST(TestServerTest, HeadAnnouncesTheLengthWithoutBody)
{
    TestServer server;
    server.Set("/x", Answer::Body(kBody));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, server.Url("/x").c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    // The info option below writes a curl_off_t, so the variable must have exactly this type.
    curl_off_t length = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    EXPECT_EQ(length, static_cast<curl_off_t>(kBody.size()));
}

TEST(TestServerTest, StopsPromptlyWhileAnAnswerStalls)
{
    // Held by pointer so that the test can destroy the server while the client is still waiting.
    auto server = std::make_unique<TestServer>();
    Answer stalled = Answer::Body(kBody);
    stalled.stallAfter = 10;
    // Far longer than Fetch's own timeout: a stop that did not wake the stall would block the
    // reset below for minutes.
    stalled.stallFor = std::chrono::minutes(10);
    server->Set("/stall", stalled);
    // Taken before the thread starts, as the client must not touch the server object while it is
    // being destroyed.
    const std::string url = server->Url("/stall");

    Fetched fetched;
    std::thread client([&] { fetched = Fetch(url); });
    ASSERT_TRUE(server->WaitForRequests("/stall", 1, 30s));
    server.reset();
    // The client thread writes fetched, so it may be read only after the join.
    client.join();

    // The stop can cut the answer at different points, so any error will do.
    EXPECT_NE(fetched.code, CURLE_OK);
}

TEST(TestServerTest, HttpsIsTrustedOnlyThroughItsOwnCa)
{
    TestCa ca;
    TestCa otherCa;
    TestServer trusted(ca);
    TestServer untrusted(otherCa);
    trusted.Set("/x", Answer::Body("secret"));
    untrusted.Set("/x", Answer::Body("secret"));

    const Fetched good = Fetch(trusted.Url("/x"), "GET", {}, ca.CaFile());
    // Both fetches trust the same CA file; only the CA behind the server's certificate differs.
    const Fetched bad = Fetch(untrusted.Url("/x"), "GET", {}, ca.CaFile());

    EXPECT_EQ(good.code, CURLE_OK);
    EXPECT_EQ(good.body, "secret");
    EXPECT_EQ(bad.code, CURLE_PEER_FAILED_VERIFICATION);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(trusted.Url("/x").rfind("https://127.0.0.1:", 0), 0u);
}

TEST(TestServerTest, ScopedCaBundleSetsAndRestoresTheVariable)
{
    TestCa ca;
    // Unsets the variable whatever the machine has set, so the last check can expect it to be
    // absent again.
    ScopedEnvironment clean("CURL_CA_BUNDLE", std::nullopt);
    {
        ScopedCaBundle trust(ca);
        ASSERT_NE(std::getenv("CURL_CA_BUNDLE"), nullptr);
        EXPECT_EQ(std::string(std::getenv("CURL_CA_BUNDLE")), ca.CaFile());
    }
    EXPECT_EQ(std::getenv("CURL_CA_BUNDLE"), nullptr);
}

TEST(TestServerTest, SequenceAnswersInTurnAndRepeatsTheLast)
{
    TestServer server;
    server.SetSequence("/s", {Answer::Status(500), Answer::Body("one"), Answer::Body("two")});

    EXPECT_EQ(Fetch(server.Url("/s")).status, 500);
    EXPECT_EQ(Fetch(server.Url("/s")).body, "one");
    EXPECT_EQ(Fetch(server.Url("/s")).body, "two");
    // The fourth request finds all three answers used up and gets the last one again.
    EXPECT_EQ(Fetch(server.Url("/s")).body, "two");
}

TEST(TestServerTest, GatedAnswerWaitsForTheGate)
{
    TestServer server;
    const AnswerGate gate = server.SetGated("/held", Answer::Body("late"));

    Fetched fetched;
    std::thread client([&] { fetched = Fetch(server.Url("/held")); });
    // Without this wait the gate could open before the request arrives, and no answer would have
    // been held back.
    ASSERT_TRUE(server.WaitForRequests("/held", 1, 30s));
    // Other paths answer meanwhile.
    EXPECT_EQ(Fetch(server.Url("/unknown")).status, 404);
    gate.Open();
    client.join();

    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "late");
    // Open for good.
    EXPECT_EQ(Fetch(server.Url("/held")).body, "late");
}

TEST(TestServerTest, StopOpensEveryGate)
{
    auto server = std::make_unique<TestServer>();
    // The returned gate is dropped, so nothing but the stop of the server can release the client.
    server->SetGated("/held", Answer::Body("late"));
    const std::string url = server->Url("/held");

    std::thread client([&] { Fetch(url); });
    ASSERT_TRUE(server->WaitForRequests("/held", 1, 30s));
    server.reset(); // returns although nobody opened the gate
    client.join();
}

TEST(TestProxyTest, ForwardsAbsoluteUriRequests)
{
    TestServer server;
    TestProxy proxy;
    server.Set("/p", Answer::Body("through the proxy"));

    const Fetched fetched = Fetch(server.Url("/p?q=1"), "GET", proxy.Url());

    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "through the proxy");
    const auto forwarded = proxy.Forwarded();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].method, "GET");
    // A client sends a plain HTTP proxy the whole URL in the request line, while the server behind
    // it sees only path and query.
    EXPECT_EQ(forwarded[0].target, server.Url("/p?q=1"));
    ASSERT_EQ(server.RequestsTo("/p").size(), 1u);
    EXPECT_EQ(server.RequestsTo("/p")[0].query, "q=1");
}

TEST(TestProxyTest, TunnelsHttpsThroughConnect)
{
    TestCa ca;
    TestServer server(ca);
    TestProxy proxy;
    server.Set("/p", Answer::Body(kBody));

    const Fetched fetched = Fetch(server.Url("/p"), "GET", proxy.Url(), ca.CaFile());

    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, kBody);
    const auto forwarded = proxy.Forwarded();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].method, "CONNECT");
    // For HTTPS the proxy learns just host and port. The request itself, path included, travels
    // encrypted inside the tunnel and leaves no entry of its own.
    EXPECT_EQ(forwarded[0].target, "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(TestProxyTest, RefusesTargetsBeyondLoopback)
{
    TestProxy proxy;

    // The address lies in a block reserved for documentation, so no real host would be reached
    // even if the proxy let it through.
    const Fetched fetched = Fetch("http://192.0.2.1/x", "GET", proxy.Url());

    EXPECT_EQ(fetched.status, 403);
}

TEST(TestProxyTest, WithCredentialsServesOnlyRequestsThatCarryThem)
{
    // The sample pair of the Basic authentication standard, with a known result: user and password
    // joined by a colon, in base64.
    EXPECT_EQ(TestProxy::BasicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    TestServer server;
    server.Set("/p", Answer::Body("through the proxy"));
    // Both parts hold a character that separates parts of a URL, so the proxy URLs below write it
    // as %3A or %40, and libcurl decodes it again.
    TestProxy proxy(ProxyCredentials{"us:er", "p@ss"});

    const Fetched refused = Fetch(server.Url("/p"), "GET", proxy.Url());
    EXPECT_EQ(refused.status, 407);
    EXPECT_EQ(refused.body, "The proxy refused the request: 407 Proxy Authentication Required\n");
    EXPECT_EQ(Fetch(server.Url("/p"), "GET", proxy.Url("us%3Aer:wrong")).status, 407);
    // Neither refused request may have reached the server.
    EXPECT_TRUE(server.RequestsTo("/p").empty());

    const Fetched fetched = Fetch(server.Url("/p"), "GET", proxy.Url("us%3Aer:p%40ss"));
    EXPECT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "through the proxy");
    const auto forwarded = proxy.Forwarded();
    // The proxy records refused requests too: two refused and one served make 3, so the served one
    // has index 2.
    ASSERT_EQ(forwarded.size(), 3u);
    EXPECT_EQ(forwarded[2].Header("proxy-authorization"), "Basic dXM6ZXI6cEBzcw==");
    ASSERT_EQ(server.RequestsTo("/p").size(), 1u);
}

// A slow link changes when bytes arrive, never which: a large answer and a
// request body cross it intact over TLS, with and without a rate limit.
TEST(DelayProxyTest, CarriesHttpsBothWaysUnchanged)
{
    TestCa ca;
    TestServer server(ca);
    // The 17 extra bytes keep the size off any round block size, so a lost tail would show.
    const std::string large = PatternBody(3 * 1024 * 1024 + 17);
    server.Set("/large", Answer::Body(large));
    server.Set("/post", Answer::Body("taken"));
    // Delay, then uplink rate, with 0 for no limit. At 64 KiB per second the 3 MiB answer would
    // need 48 seconds, past Fetch's timeout of 30, so the second link passes only if its limit
    // spares the download.
    const DelayProxy::Link links[] = {{std::chrono::milliseconds(5), 0}, {std::chrono::milliseconds(1), 64 * 1024}};
    for (const DelayProxy::Link& link : links) {
        SCOPED_TRACE(link.uplinkBytesPerSecond);
        DelayProxy proxy(server.Port(), link);

        // The link is addressed in place of the server, not set as libcurl's proxy, so the client
        // checks the server's own certificate through it.
        const Fetched got = Fetch(proxy.Url("/large"), "GET", "", ca.CaFile());
        const Fetched posted = Fetch(proxy.Url("/post"), "POST", "", ca.CaFile());

        EXPECT_EQ(got.code, CURLE_OK);
        // Compared as a bool so that a failure does not print megabytes of body.
        EXPECT_TRUE(got.body == large);
        EXPECT_EQ(posted.body, "taken");
        ASSERT_FALSE(server.RequestsTo("/post").empty());
        // The server outlives both rounds and keeps the earlier request, so the last entry is this
        // round's.
        EXPECT_EQ(server.RequestsTo("/post").back().body, "posted & body");
    }
}

} // namespace
} // namespace Test
} // namespace Korvel
