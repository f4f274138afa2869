/*
 * Sends real HTTPS requests to the fixture's loopback service and checks four things: the result,
 * the requests the server recorded, the budget left and the crash reports. A test first sets the
 * answer for a path and then calls the library. Failures come back as false, an empty id or
 * NoAnswer, so the reports are where the causes can be told apart. The budget is passed by
 * reference and charged by requests, so the calls of one test that use m_budget share its five
 * seconds. Parameterized suites cover unusable, divided and slow answers.
 */
#include "SelvidServiceFixture.h"

#include "Korvel/App/Selvid/SelvidUtils.h"
#include "support/RedirectServers.h"
#include "support/TestProxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvel {
namespace App {
namespace {

using namespace std::chrono_literals;
using Korvel::Test::Answer;

bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Keeps the order and any repeats of the query, so a test can compare the whole list.
std::vector<std::string> LinkedIds(const Korvel::Test::Request& request)
{
    std::vector<std::string> ids;
    for (const auto& [name, value] : request.params) {
        if (name == "link_id[]") {
            ids.push_back(value);
        }
    }
    return ids;
}

class SelvidServiceTest : public SelvidServiceFixture {};

TEST_F(SelvidServiceTest, KnownIdIsValid)
{
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    EXPECT_TRUE(isValidSelvid("abc-1", m_budget));
    EXPECT_EQ(checkSelvid("abc-1", m_budget), SelvidCheck::Exists);

    const auto requests = m_server.RequestsTo(Path("/used/abc-1"));
    // One request for each call: the first result is not remembered for the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(SelvidServiceTest, UnknownIdIsRefused)
{
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": false})"));
    EXPECT_FALSE(isValidSelvid("abc-1", m_budget));
    EXPECT_EQ(checkSelvid("abc-1", m_budget), SelvidCheck::Absent);
    // A clear "no" is a proper answer, not a failure, so nothing is reported.
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(SelvidServiceTest, EmptyIdMakesNoRequest)
{
    EXPECT_FALSE(isValidSelvid("", m_budget));
    EXPECT_FALSE(isValidSelvid(""));
    EXPECT_EQ(checkSelvid("", m_budget), SelvidCheck::Absent);
    EXPECT_TRUE(m_server.Requests().empty());
    // An empty id is settled locally as Absent, so it costs none of the budget either.
    EXPECT_EQ(m_budget, RequestBudget(5000ms));
}

// Answers to a check that are no usable answer: false, and "no answer" for the check.
struct CheckAnswerCase {
    const char* name;
    Answer answer;
    const char* report; // part of the crash report, nullptr when nothing is reported

    // GoogleTest finds this by argument-dependent lookup and prints the name where it would
    // otherwise dump the bytes of the struct.
    friend void PrintTo(const CheckAnswerCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SelvidCheckAnswerTest : public SelvidServiceFixture, public ::testing::WithParamInterface<CheckAnswerCase> {};

TEST_P(SelvidCheckAnswerTest, UnusableAnswerIsNoAnswer)
{
    m_server.Set(Path("/used/abc-1"), GetParam().answer);
    EXPECT_EQ(checkSelvid("abc-1", m_budget), SelvidCheck::NoAnswer);
    EXPECT_FALSE(isValidSelvid("abc-1", m_budget));
    const auto reports = m_reports.Reports();
    // JSON with an exist of the wrong type or without any known key fails silently; broken JSON,
    // error answers and failed transfers leave a report.
    if (GetParam().report) {
        EXPECT_TRUE(Contains(reports, GetParam().report)) << ::testing::PrintToString(reports);
    } else {
        EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports);
    }
}

// Reports carry the exception's demangled run-time type name.
const std::string kPerformFailed = "std::runtime_error: cURL perform failed: ";

// ServerError carries a body that would pass on its own: the HTTP status must win over it.
// ErrorAnswerOfOtherType has a numeric code, so reading the error itself raises.
INSTANTIATE_TEST_SUITE_P(
    Answers, SelvidCheckAnswerTest,
    ::testing::Values(CheckAnswerCase{"ExistAsText", Answer::Body(R"({"exist": "true"})"), nullptr},
                      CheckAnswerCase{"ExistAsNumber", Answer::Body(R"({"exist": 1})"), nullptr},
                      CheckAnswerCase{"EmptyObject", Answer::Body("{}"), nullptr},
                      CheckAnswerCase{"Array", Answer::Body("[true]"), nullptr},
                      CheckAnswerCase{"NotJson", Answer::Body("<html>exist</html>"), "parse_error"},
                      CheckAnswerCase{"EmptyBody", Answer::Body(""), "parse_error"},
                      CheckAnswerCase{"ErrorAnswer", Answer::Body(R"({"code": "E42", "message": "down"})"),
                                      "Error performing Selvid API request, code: E42, message: down"},
                      CheckAnswerCase{"ErrorAnswerOfOtherType", Answer::Body(R"({"code": 42})"), "type_error"},
                      CheckAnswerCase{"ServerError", Answer::Status(500, R"({"exist": true})"),
                                      "cURL perform failed: HTTP response code said error"},
                      CheckAnswerCase{"NotFound", Answer::Status(404),
                                      "cURL perform failed: HTTP response code said error"},
                      // An answer that breaks off is not an answer, even when its first part parses.
                      CheckAnswerCase{"DroppedMidAnswer",
                                      [] {
                                          // The object is 15 bytes long and the connection drops
                                          // right after it. What arrived is complete JSON, and
                                          // only the missing trailing spaces show that the
                                          // transfer was cut short.
                                          Answer a = Answer::Body(R"({"exist": true}          )");
                                          a.dropAfter = 15;
                                          return a;
                                      }(),
                                      "cURL perform failed: "}),
    [](const ::testing::TestParamInfo<CheckAnswerCase>& info) { return info.param.name; });

// An answer that arrives in several pieces is read as a whole.
struct PiecesCase {
    const char* name;
    Answer answer;

    friend void PrintTo(const PiecesCase& c, std::ostream* out) { *out << c.name; }
};

class SelvidPiecesTest : public SelvidServiceFixture, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(SelvidPiecesTest, AnswerInPiecesIsReadWhole)
{
    m_server.Set(Path("/generate"), GetParam().answer);
    EXPECT_EQ(requestSelvid(m_budget), "0a1b2c3d-4e5f");
    EXPECT_TRUE(m_reports.Reports().empty()) << ::testing::PrintToString(m_reports.Reports());
}

// The body has 23 bytes, so five at a time make five pieces. Without a Content-Length the end of
// the answer is known only from the close of the connection.
Answer InPieces(bool withLength)
{
    Answer answer = Answer::Body(R"({"id": "0a1b2c3d-4e5f"})", "application/json");
    answer.trickleBytes = 5;
    answer.trickleInterval = 30ms;
    answer.noContentLength = !withLength;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(Pieces, SelvidPiecesTest,
                         ::testing::Values(PiecesCase{"WithLength", InPieces(true)},
                                           PiecesCase{"UntilClose", InPieces(false)}),
                         [](const ::testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

TEST_F(SelvidServiceTest, NewIdComesFromTheService)
{
    m_server.Set(Path("/generate"), Json(R"({"id": "6f1c-42AB"})"));
    EXPECT_EQ(requestSelvid(m_budget), "6f1c-42AB");
    // The overload without a budget makes a request of its own, the second one counted below.
    EXPECT_EQ(requestSelvid(), "6f1c-42AB");
    EXPECT_EQ(m_server.RequestsTo(Path("/generate")).size(), 2u);
}

TEST_F(SelvidServiceTest, NewIdOfWrongTypeOrFormIsNoId)
{
    struct Case {
        const char* answer;
        const char* report;
    };
    // An id must be text and well formed: 42 fails on its type, "a/../b" and the empty id on their
    // form. An error answer without a code is reported with its message alone.
    for (const Case& c : {Case{R"({"id": 42})", "type_error"}, Case{R"({"id": "a/../b"})", "malformed id"},
                          Case{R"({"id": ""})", "malformed id"},
                          Case{R"({"message": "no"})", "Error performing Selvid API request, message: no"}}) {
        SCOPED_TRACE(c.answer);
        // A new watch for each case: with the fixture's watch, the "malformed id" of one case
        // would also satisfy the next.
        ReportWatch watch;
        m_server.Set(Path("/generate"), Json(c.answer));
        EXPECT_EQ(requestSelvid(m_budget), "");
        EXPECT_TRUE(Contains(watch.Reports(), c.report)) << ::testing::PrintToString(watch.Reports());
    }
}

TEST_F(SelvidServiceTest, LinkAsksForEachOtherIdInOrder)
{
    m_server.Set(Path("/link/batch"), Json(R"({"success": true})"));
    // The empty id, the main id itself and "UNDEFINED" are dropped; B and A are left and go out
    // sorted, in a single request.
    EXPECT_TRUE(concatenateSelvids("M", {"", "M", "UNDEFINED", "B", "A"}, m_budget));

    const auto requests = m_server.RequestsTo(Path("/link/batch"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "main_id=M&link_id[]=A&link_id[]=B");
    EXPECT_EQ(requests[0].Param("main_id"), "M");
    EXPECT_EQ(LinkedIds(requests[0]), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SelvidServiceTest, LinkRefusedOrFailedIsFalse)
{
    // The first call gets the refusal and the second the 500; both must come back as false.
    m_server.SetSequence(Path("/link/batch"), {Json(R"({"success": false})"), Answer::Status(500)});
    EXPECT_FALSE(concatenateSelvids("M", {"A"}, m_budget));
    EXPECT_FALSE(concatenateSelvids("M", {"A"}));
}

TEST_F(SelvidServiceTest, NothingToLinkIsTrueWithoutRequest)
{
    EXPECT_TRUE(concatenateSelvids("M", {"M", ""}, m_budget));
    EXPECT_TRUE(concatenateSelvids("M", {}));
    RequestBudget spent = 0ms;
    // Even a spent budget gives true here, because with nothing left to link no request is needed.
    EXPECT_TRUE(concatenateSelvids("M", {"UNDEFINED"}, spent));
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SelvidServiceTest, IdsInTheUrlArePercentEncoded)
{
    m_server.Set(Path("/link/batch"), Json(R"({"success": true})"));
    // Left as they are, the & and = in the main id would start a parameter of their own.
    // Underscore and tilde need no encoding and must stay, as do the brackets of link_id[].
    EXPECT_TRUE(concatenateSelvids("M&x=1", {"a b", "c/d", "e%f", "g_h~i"}, m_budget));
    const auto links = m_server.RequestsTo(Path("/link/batch"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].query, "main_id=M%26x%3D1&link_id[]=a%20b&link_id[]=c%2Fd&link_id[]=e%25f&link_id[]=g_h~i");
    EXPECT_EQ(links[0].Param("main_id"), "M&x=1");

    // A path segment: neither a slash nor dots may change the path.
    m_server.Set(Path("/used/../x"), Json(R"({"exist": true})"));
    // The answers are set for the decoded paths. If the dots were resolved on the way, ".." would
    // climb out of /used, and a bare question mark would turn "b" into a query; either way the
    // request would miss its answer.
    m_server.Set(Path("/used/.."), Json(R"({"exist": true})"));
    m_server.Set(Path("/used/a?b"), Json(R"({"exist": true})"));
    EXPECT_TRUE(isValidSelvid("../x", m_budget));
    EXPECT_TRUE(isValidSelvid("..", m_budget));
    EXPECT_TRUE(isValidSelvid("a?b", m_budget));
}

TEST_F(SelvidServiceTest, SpentBudgetMakesNoRequest)
{
    // All three paths would answer with success, so the failures below can come only from the
    // budget.
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    m_server.Set(Path("/generate"), Json(R"({"id": "abc"})"));
    m_server.Set(Path("/link/batch"), Json(R"({"success": true})"));
    RequestBudget spent = 0ms;
    EXPECT_FALSE(isValidSelvid("abc-1", spent));
    EXPECT_EQ(checkSelvid("abc-1", spent), SelvidCheck::NoAnswer);
    EXPECT_EQ(requestSelvid(spent), "");
    EXPECT_FALSE(concatenateSelvids("M", {"A"}, spent));
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(spent, RequestBudget(0ms));
    // Not asking for lack of time is no error, so it leaves no report.
    EXPECT_TRUE(m_reports.Reports().empty());
}

TEST_F(SelvidServiceTest, FinishedRequestSpendsItsTime)
{
    Answer slow = Json(R"({"exist": true})");
    slow.delay = 1200ms;
    m_server.Set(Path("/used/abc-1"), slow);
    EXPECT_TRUE(isValidSelvid("abc-1", m_budget));
    ASSERT_TRUE(m_budget);
    // The answer takes at least 1200 ms, so at most 5000 - 1200 = 3800 ms may be left.
    EXPECT_LE(m_budget->count(), 3800);
    EXPECT_GT(m_budget->count(), 0);
}

TEST_F(SelvidServiceTest, NoBudgetStaysUnlimited)
{
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    RequestBudget none;
    EXPECT_TRUE(isValidSelvid("abc-1", none));
    // An empty budget means no limit and must stay empty; a number written into it would limit
    // later requests.
    EXPECT_FALSE(none);
}

// The budget bounds the time of a service that does not answer, answers late
// or trickles; the time spent is taken off, so the next request is not made.
struct SlowCase {
    const char* name;
    Answer answer;

    friend void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }
};

class SelvidSlowServiceTest : public SelvidServiceFixture, public ::testing::WithParamInterface<SlowCase> {};

// The first call uses up the whole budget in the request that times out, and the second finds
// nothing left and sends none.
TEST_P(SelvidSlowServiceTest, BudgetBoundsTheTime)
{
    m_server.Set(Path("/used/abc-1"), GetParam().answer);
    m_server.Set(Path("/generate"), Json(R"({"id": "abc"})"));
    m_budget = 1500ms;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(isValidSelvid("abc-1", m_budget));
    EXPECT_EQ(requestSelvid(m_budget), "");
    const auto took = std::chrono::steady_clock::now() - started;

    // Exactly zero: the time is cut off there and does not go negative when a request overruns a
    // little.
    EXPECT_EQ(m_budget, RequestBudget(0ms));
    EXPECT_TRUE(m_server.RequestsTo(Path("/generate")).empty());
    // The server would hold the answer back for a minute.
    EXPECT_LT(took, 30s);
    // libcurl's own text for the code is used, so the check follows the wording of the libcurl in
    // use.
    EXPECT_TRUE(Contains(m_reports.Reports(), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)))
        << ::testing::PrintToString(m_reports.Reports());
}

Answer Late()
{
    Answer answer = Answer::Body(R"({"exist": true})");
    answer.delay = 60s;
    return answer;
}

// Three bytes of the body arrive before the pause, so a limit on the wait for the first byte would
// not catch this one.
Answer Stalled()
{
    Answer answer = Answer::Body(R"({"exist": true})");
    answer.stallAfter = 3;
    answer.stallFor = 60s;
    return answer;
}

// One byte every 400 ms makes the 15-byte body last more than five seconds. Data keeps coming, so
// a limit on idle time could miss it; the 1500 ms budget has to cover the whole transfer.
Answer Trickling()
{
    Answer answer = Answer::Body(R"({"exist": true})");
    answer.trickleBytes = 1;
    answer.trickleInterval = 400ms;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(Slow, SelvidSlowServiceTest,
                         ::testing::Values(SlowCase{"Late", Late()}, SlowCase{"Stalled", Stalled()},
                                           SlowCase{"Trickling", Trickling()}),
                         [](const ::testing::TestParamInfo<SlowCase>& info) { return info.param.name; });

TEST_F(SelvidServiceTest, FailedRequestsTogetherStayWithinTheBudget)
{
    // Every request times out; without charging failures each would get the whole budget again.
    m_server.Set(Path("/used/a"), Late());
    m_server.Set(Path("/used/b"), Late());
    m_server.Set(Path("/generate"), Late());
    m_budget = 1200ms;
    EXPECT_FALSE(isValidSelvid("a", m_budget));
    EXPECT_FALSE(isValidSelvid("b", m_budget));
    EXPECT_EQ(requestSelvid(m_budget), "");
    // The first request times out and takes all 1200 ms, so the other two calls fail without
    // reaching the server.
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

TEST_F(SelvidServiceTest, UnreachableServiceIsReportedAndFails)
{
    // Replaces the fixture's base URL until the end of the test.
    Korvel::Test::ScopedEnvironment nowhere("KORVEL_SELVID_BASE_URL", std::string("https://127.0.0.1:1/api/v1/uid"));
    EXPECT_EQ(checkSelvid("abc-1", m_budget), SelvidCheck::NoAnswer);
    EXPECT_EQ(requestSelvid(m_budget), "");
    EXPECT_TRUE(Contains(m_reports.Reports(), kPerformFailed + curl_easy_strerror(CURLE_COULDNT_CONNECT)));
    ASSERT_TRUE(m_budget);
    // A refused connection fails at once, so it costs little and leaves time for later requests.
    EXPECT_GT(m_budget->count(), 0);
}

TEST_F(SelvidServiceTest, UntrustedCertificateIsRefused)
{
    // This CA is not in the bundle the fixture makes the library trust. The server would confirm
    // the id, so the false below shows that the connection itself was refused.
    Korvel::Test::TestCa other;
    Korvel::Test::TestServer untrusted(other);
    untrusted.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    Korvel::Test::ScopedEnvironment elsewhere("KORVEL_SELVID_BASE_URL", untrusted.Url(kBase));
    EXPECT_FALSE(isValidSelvid("abc-1", m_budget));
    EXPECT_TRUE(Contains(m_reports.Reports(), kPerformFailed));
}

TEST_F(SelvidServiceTest, RedirectsAreLimitedToHttp)
{
    // A redirect within the service is followed.
    m_server.Set(Path("/used/moved"), Answer::Redirect(Path("/used/abc-1")));
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    EXPECT_TRUE(isValidSelvid("moved", m_budget));

    // Endless redirects end, and so does one to another protocol.
    m_server.Set(Path("/used/loop"), Answer::Redirect(Path("/used/loop")));
    m_server.Set(Path("/used/ftp"), Answer::Redirect("ftp://127.0.0.1/x"));
    EXPECT_FALSE(isValidSelvid("loop", m_budget));
    // At most the first request and five redirects after it.
    EXPECT_LE(m_server.RequestsTo(Path("/used/loop")).size(), 6u);
    EXPECT_FALSE(isValidSelvid("ftp", m_budget));
    const auto reports = m_reports.Reports();
    EXPECT_TRUE(Contains(reports, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
    EXPECT_TRUE(Contains(reports, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
}

// Each case of the table redirects from one server to another, and c.followed says whether the
// library may go along. The cases share m_budget, so together they have to finish within its five
// seconds.
TEST_F(SelvidServiceTest, RequestThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    // The library's own servers for the table; their CA is trusted while they live.
    Korvel::Test::RedirectServers servers;
    for (const Korvel::Test::RedirectCase& c : Korvel::Test::RedirectCases()) {
        SCOPED_TRACE(c.name);
        const std::string url = servers.Serve(c, Path("/generate"), Json(R"({"id": "issued-1"})"));
        CurlContent content(CurlContent::Id);

        // Called directly because the start address changes with each case, while requestSelvid
        // takes its address from the environment.
        curlRequest(url, content, m_budget);

        // Both ends are checked: whether the target saw a request, and whether its id reached the
        // content. After a refused redirect the value stays the empty string it started as.
        EXPECT_EQ(servers.Reached(c, Path("/generate")), c.followed);
        EXPECT_EQ(std::get<std::string>(content.value), c.followed ? "issued-1" : "");
    }
    EXPECT_TRUE(Contains(m_reports.Reports(), curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
}

TEST_F(SelvidServiceTest, RequestsGoThroughTheSystemProxy)
{
    Korvel::Test::TestProxy proxy;
    // Sets a proxy over the fixture's proxy-free environment for this test.
    Korvel::Test::ScopedEnvironment useProxy("https_proxy", proxy.Url());
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));
    EXPECT_TRUE(isValidSelvid("abc-1", m_budget));

    const auto forwarded = proxy.Forwarded();
    ASSERT_EQ(forwarded.size(), 1u);
    // HTTPS goes through a tunnel: the proxy is asked for a host and port only, and the path with
    // the id stays inside the encrypted connection.
    EXPECT_EQ(forwarded[0].method, "CONNECT");
    EXPECT_EQ(forwarded[0].target, "127.0.0.1:" + std::to_string(m_server.Port()));
}

TEST_F(SelvidServiceTest, ProxyCredentialsReachTheProxyAndARefusalNamesItsStatus)
{
    // Both parts contain a character that separates the fields of a proxy URL, @ and :, so they
    // are percent-encoded there. They must be decoded again before they go into the Basic header,
    // which is compared with one built from the plain text.
    const Korvel::Test::ProxyCredentials credentials{"p@ss", "w:rd"};
    Korvel::Test::TestProxy proxy(credentials);
    Korvel::Test::ScopedEnvironment useProxy("https_proxy", proxy.Url("p%40ss:w%3Ard"));
    m_server.Set(Path("/used/abc-1"), Json(R"({"exist": true})"));

    EXPECT_TRUE(isValidSelvid("abc-1", m_budget));
    ASSERT_EQ(proxy.Forwarded().size(), 1u);
    EXPECT_EQ(proxy.Forwarded()[0].Header("Proxy-Authorization"),
              Korvel::Test::TestProxy::BasicAuthorization(credentials));
    EXPECT_TRUE(m_reports.Reports().empty()) << ::testing::PrintToString(m_reports.Reports());

    // The same proxy without credentials in its URL: it answers 407 and opens no tunnel.
    useProxy.Set(proxy.Url());
    EXPECT_FALSE(isValidSelvid("abc-1", m_budget));
    const auto reports = m_reports.Reports();
    EXPECT_TRUE(Contains(reports, "proxy response code = 407")) << ::testing::PrintToString(reports);
    // The password from the earlier request must not turn up in a report.
    EXPECT_FALSE(Contains(reports, "w:rd"));
    // Still the one request from the first half: the refused call did not get to the service.
    EXPECT_EQ(m_server.RequestsTo(Path("/used/abc-1")).size(), 1u);
}

} // namespace
} // namespace App
} // namespace Korvel
