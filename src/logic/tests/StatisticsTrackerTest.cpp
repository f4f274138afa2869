/*
 * Runs the real statistics tracker against a loopback HTTP server and checks both the packages
 * that arrive and the lines it logs. TrackEvent() queues an event with the settings of that
 * moment, Initialize() starts the sender that posts the queue as XML packages, and destroying the
 * tracker flushes or reports what is left. The fixture scripts the answers to the first posts, so
 * a test can fail, delay or hold chosen attempts, and then compares what was accepted with what
 * was tracked. Most tests depend on timing: they wait for a request at the server before the next
 * step, and destroy the tracker before they count posts.
 */
#include "logic/tracker/StatisticsTracker.h"
#include "logic/tracker/IStatisticsTracker.h"

#include "utils/Settings.h"
#include "utils/Translater.h"
#include "utils/Utils.h"

#include "support/ClearedSettings.h"
#include "support/LogCapture.h"
#include "support/RedirectServers.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include "Vek/CrashHandler/CrashReporter.h"

#include "StatisticsPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

namespace Korvel {
namespace {

using namespace std::chrono_literals;
namespace Support = ::Korvel::Test;
using Support::Answer;
using Support::TestServer;

// The shape of a random UUID: the third group starts with 4 for the version and the fourth with 8,
// 9, a or b for the variant. Upper-case digits do not match.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kLocalTime("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}");

// The order counts as well as the names, since tests compare this list with a package's parameters
// as whole vectors. An event's own parameters follow after these.
const std::vector<std::string> kFixedNames = {"BUILD_NAME",         "BUNDLE_ID",   "MODULE_NAME",   "VERSION",
                                              "PRODUCT_VERSION",    "DATE_TIME",   "HUID",          "SELVID",
                                              "LANGUAGE",           "OS_BITS",     "OS_EDITION",    "OS_NAME",
                                              "OS_VERSION",         "SID",         "UNIQUE_ID",     "PREVIOUS_EVENT",
                                              "PREVIOUS_UNIQUE_ID", "BUNDLE_NAME", "BUNDLE_VERSION"};

using Demo::ReadStatisticsPackage;
using Demo::StatisticsEvent;
using Demo::StatisticsPackage;
using Demo::StatisticsParam;

// Connects one server and one lazily made tracker. The server's threads write m_arrivals and read
// m_answers while the test thread uses them too, so both are guarded by m_mutex; the server keeps
// the requests themselves.
class StatisticsTrackerTest : public ::testing::Test {
protected:
    StatisticsTrackerTest()
    {
        m_server.SetHandler("/stats", [this](const Support::Request& request) { return Answer_(request); });
    }

    // What the statistics endpoint answers; by default it takes every package.
    virtual Answer Answer_(const Support::Request& request)
    {
        // The scripted answer is copied out under the lock but run after the lock is released.
        // Some answers wait on a condition or track events, and holding m_mutex meanwhile would
        // block Delivered() and other requests. With three scripted answers, arrivals 0 to 2 get
        // them and arrival 3 gets the plain "ok".
        std::function<Answer(const Support::Request&)> scripted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.push_back(std::chrono::steady_clock::now());
            const std::size_t index = m_arrivals.size() - 1;
            if (index < m_answers.size()) {
                scripted = m_answers[index];
            }
        }
        return scripted ? scripted(request) : Answer::Body("ok", "text/plain");
    }

    // The answers to the first requests, in turn; later ones succeed.
    void ScriptAnswers(std::vector<std::function<Answer(const Support::Request&)>> answers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers = std::move(answers);
    }

    static std::function<Answer(const Support::Request&)> Fail(int status)
    {
        return [status](const Support::Request&) { return Answer::Status(status); };
    }

    // Creates the tracker at first use, without a lock, so a test with several threads has to make
    // the first call before it starts them. After m_tracker.reset() another call would create a
    // fresh tracker.
    IStatisticsTracker& Tracker()
    {
        if (!m_tracker) {
            m_tracker = IStatisticsTracker::Create();
        }
        return *m_tracker;
    }

    void Initialize(const std::string& id = "stat-id") { Tracker().Initialize(m_server.Url("/stats"), id); }

    std::vector<Support::Request> Posts() const { return m_server.RequestsTo("/stats"); }

    // Every event of the packages that the endpoint took (status below 400), in arrival order.
    std::vector<StatisticsEvent> Delivered()
    {
        std::vector<StatisticsEvent> events;
        const auto posts = Posts();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < posts.size(); ++i) {
            // Posts are told apart by position: those that met a scripted answer are left out, the
            // rest count as taken. With two scripted failures, reading starts at the third post. A
            // test whose scripted answer is a success has to look at Posts() itself.
            if (i < m_answers.size()) {
                continue;
            }
            const StatisticsPackage package = ReadStatisticsPackage(posts[i].body);
            events.insert(events.end(), package.events.begin(), package.events.end());
        }
        return events;
    }

    static std::vector<std::string> Names(const std::vector<StatisticsEvent>& events)
    {
        std::vector<std::string> names;
        for (const StatisticsEvent& e : events) {
            names.push_back(e.name);
        }
        return names;
    }

    // Waits until the delivered events number at least count.
    bool WaitForDelivered(std::size_t count, std::chrono::seconds limit = 30s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (Delivered().size() < count) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            // Waits for one post more than there are now, but for 100 ms at most. A new arrival
            // thus wakes the loop early, and the overall limit is still looked at regularly when
            // nothing comes.
            m_server.WaitForRequests("/stats", Posts().size() + 1, 100ms);
        }
        return true;
    }

    // Waits until a package holding the text has been posted.
    bool WaitForPostWith(const std::string& text, std::chrono::seconds limit = 60s)
    {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        // The counter survives the rounds of the loop, so a body is searched once even when many
        // large packages pile up. Unlike Delivered(), this looks at the posts with scripted
        // answers too.
        for (std::size_t checked = 0;;) {
            const auto posts = Posts();
            for (; checked < posts.size(); ++checked) {
                if (posts[checked].body.find(text) != std::string::npos) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            m_server.WaitForRequests("/stats", checked + 1, 100ms);
        }
    }

    // First, so the settings are cleared again after the tracker has gone.
    Support::ClearedSettings m_settings{Settings::BuildName,      Settings::BundleId,   Settings::ModuleName,
                                        Settings::ProductVersion, Settings::Huid,       Settings::Selvid,
                                        Settings::Locale,         Settings::BundleName, Settings::BundleVersion};
    Support::NoProxyEnvironment m_noProxy;
    std::mutex m_mutex;
    std::vector<std::function<Answer(const Support::Request&)>> m_answers;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
    // Declared after the mutex, the answers and the arrivals, and so destroyed before them,
    // because its handler uses all three.
    TestServer m_server;
    // Declared last so that it is destroyed first: the tracker's destructor may still send a
    // package and needs the server and the settings alive.
    std::shared_ptr<IStatisticsTracker> m_tracker;
};

TEST_F(StatisticsTrackerTest, PackageIsWellFormedWithTheFixedParametersFirst)
{
    Initialize();
    Tracker().TrackEvent("FIRST_EVENT", {{"PRODUCT_NAME", "alpha"}, {"ERROR_COUNT", "2"}});
    Tracker().TrackEvent("SECOND_EVENT");
    ASSERT_TRUE(WaitForDelivered(2));

    const auto posts = Posts();
    // The first post certainly holds FIRST_EVENT, but SECOND_EVENT may share that package or
    // travel in the next one, depending on how fast the sender was. The checks on events therefore
    // go through Delivered(), which joins the packages.
    const StatisticsPackage first = ReadStatisticsPackage(posts[0].body);
    ASSERT_EQ(first.error, "") << posts[0].body;
    EXPECT_EQ(first.version, "1.0");
    EXPECT_EQ(first.encoding, "utf-8");
    EXPECT_EQ(first.tracker, "1.0.0.0");
    // Fixes the exact text of the opening, layout and attribute order included, which the parsed
    // form cannot show. A result of 0 from rfind(text, 0) means that the body begins with the
    // text.
    EXPECT_EQ(posts[0].body.rfind(
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package tracker=\"1.0.0.0\">\n\t<event "
                  "name=\"FIRST_EVENT\">\n\t\t<param name=\"BUILD_NAME\" type=\"text\" value=\"webinstaller\"/>\n",
                  0),
              0u);
    const std::string ending = "\t</event>\n</package>\n";
    EXPECT_EQ(posts[0].body.substr(posts[0].body.size() - ending.size()), ending);

    const auto events = Delivered();
    ASSERT_EQ(Names(events), (std::vector<std::string>{"FIRST_EVENT", "SECOND_EVENT"}));
    std::vector<std::string> expectedNames = kFixedNames;
    expectedNames.push_back("PRODUCT_NAME");
    expectedNames.push_back("ERROR_COUNT");
    EXPECT_EQ(events[0].ParamNames(), expectedNames);
    EXPECT_EQ(events[1].ParamNames(), kFixedNames);
    for (const StatisticsParam& p : events[0].params) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.type, p.name == "OS_BITS" || p.name == "OS_VERSION" ? "numeric" : "text");
    }

    const StatisticsEvent& e = events[0];
    EXPECT_EQ(e.Param("BUILD_NAME"), "webinstaller");
    // Unset settings are not treated alike: the bundle id, HUID and SELVID come out empty, whereas
    // the build and module names, the product version and the bundle's name and version have
    // fallback texts.
    EXPECT_EQ(e.Param("BUNDLE_ID"), "");
    EXPECT_EQ(e.Param("MODULE_NAME"), "webinstaller");
    EXPECT_EQ(e.Param("VERSION"), "1.6.0");
    EXPECT_EQ(e.Param("PRODUCT_VERSION"), "1.0.0.0");
    EXPECT_TRUE(std::regex_match(e.Param("DATE_TIME"), kLocalTime)) << e.Param("DATE_TIME");
    EXPECT_EQ(e.Param("HUID"), "");
    EXPECT_EQ(e.Param("SELVID"), "");
    EXPECT_EQ(e.Param("LANGUAGE"), Translater::GetDefaultLocale());
    EXPECT_EQ(e.Param("OS_BITS"), Util::OSBits());
    EXPECT_EQ(e.Param("OS_EDITION"), Util::OSEdition());
    EXPECT_EQ(e.Param("OS_NAME"), Util::OSName());
    EXPECT_EQ(e.Param("OS_VERSION"), Util::OSVersion());
    EXPECT_TRUE(std::regex_match(e.Param("SID"), kUuid)) << e.Param("SID");
    EXPECT_TRUE(std::regex_match(e.Param("UNIQUE_ID"), kUuid)) << e.Param("UNIQUE_ID");
    EXPECT_EQ(e.Param("PREVIOUS_EVENT"), "");
    EXPECT_EQ(e.Param("PREVIOUS_UNIQUE_ID"), "");
    EXPECT_EQ(e.Param("BUNDLE_NAME"), "UNDEFINED");
    EXPECT_EQ(e.Param("BUNDLE_VERSION"), "UNDEFINED");
    EXPECT_EQ(e.Param("PRODUCT_NAME"), "alpha");

    // The session id is shared by both events and the unique id is not. The second event points
    // back to the first by name and by unique id, while the first leaves both fields empty.
    EXPECT_EQ(events[1].Param("SID"), e.Param("SID"));
    EXPECT_NE(events[1].Param("UNIQUE_ID"), e.Param("UNIQUE_ID"));
    EXPECT_EQ(events[1].Param("PREVIOUS_EVENT"), "FIRST_EVENT");
    EXPECT_EQ(events[1].Param("PREVIOUS_UNIQUE_ID"), e.Param("UNIQUE_ID"));
}

TEST_F(StatisticsTrackerTest, SettingsAreReadAtTheMomentOfTheCall)
{
    Settings::Set(Settings::BuildName, std::string("build"));
    Settings::Set(Settings::BundleId, std::string("com.korvel.bundle"));
    Settings::Set(Settings::ModuleName, std::string("module"));
    Settings::Set(Settings::ProductVersion, std::string("2.3.4.5"));
    Settings::Set(Settings::Huid, std::string("hw-1"));
    Settings::Set(Settings::Selvid, std::string("selvid-1"));
    Settings::Set(Settings::BundleName, std::string("Suite"));
    Settings::Set(Settings::BundleVersion, std::string("9"));
    Initialize("abc");
    Tracker().TrackEvent("WITH_SETTINGS");
    // Changed right after the first call, quite possibly before the sender has written anything.
    // The first event must still carry selvid-1, which holds only if the values are taken inside
    // TrackEvent() and not when the package is built.
    Settings::Set(Settings::Selvid, std::string("selvid-2"));
    Tracker().TrackEvent("AFTER_CHANGE");
    ASSERT_TRUE(WaitForDelivered(2));

    const auto events = Delivered();
    const StatisticsEvent& e = events[0];
    EXPECT_EQ(e.Param("BUILD_NAME"), "build");
    EXPECT_EQ(e.Param("BUNDLE_ID"), "com.korvel.bundle");
    EXPECT_EQ(e.Param("MODULE_NAME"), "module");
    EXPECT_EQ(e.Param("PRODUCT_VERSION"), "2.3.4.5");
    EXPECT_EQ(e.Param("HUID"), "hw-1");
    EXPECT_EQ(e.Param("SELVID"), "selvid-1");
    EXPECT_EQ(e.Param("BUNDLE_NAME"), "Suite");
    EXPECT_EQ(e.Param("BUNDLE_VERSION"), "9");
    EXPECT_EQ(events[1].Param("SELVID"), "selvid-2");
    EXPECT_EQ(Posts()[0].Param("version"), "2.3.4.5");
}

TEST_F(StatisticsTrackerTest, LanguageIsASupportedLocaleOrTheDefault)
{
    const std::vector<std::string> locales = Translater::GetLocales();
    ASSERT_FALSE(locales.empty());
    // Picks a supported locale other than the default where the list has one at either end;
    // otherwise the second event could not be told from the fallback used for the first and third.
    const std::string supported = locales.back() != Translater::GetDefaultLocale() ? locales.back() : locales.front();
    Initialize();

    Tracker().TrackEvent("UNSET");
    Settings::Set(Settings::Locale, supported);
    Tracker().TrackEvent("SUPPORTED");
    Settings::Set(Settings::Locale, std::string("xx-XX"));
    Tracker().TrackEvent("UNSUPPORTED");
    ASSERT_TRUE(WaitForDelivered(3));

    const auto events = Delivered();
    EXPECT_EQ(events[0].Param("LANGUAGE"), Translater::GetDefaultLocale());
    EXPECT_EQ(events[1].Param("LANGUAGE"), supported);
    EXPECT_EQ(events[2].Param("LANGUAGE"), Translater::GetDefaultLocale());
}

TEST_F(StatisticsTrackerTest, ControlCharactersAndInvalidUtf8KeepThePackageWellFormed)
{
    Initialize();
    // The literals are split because a hexadecimal escape takes in as many hex digits as follow:
    // "\x01b" would be one character. The zero byte is added to a std::string, since a plain
    // literal would end there.
    Tracker().TrackEvent("ODD", {{"CONTROL", std::string("a\x01"
                                                         "b\x1f") +
                                                 '\0' + "c"},
                                 {"BROKEN", "x\xff\xc3"
                                            "y"},
                                 {"KEPT", "tab\there Grüße"}});
    Tracker().TrackEvent("NEXT");
    ASSERT_TRUE(WaitForDelivered(2));

    const StatisticsPackage package = ReadStatisticsPackage(Posts()[0].body);
    ASSERT_EQ(package.error, "");
    ASSERT_GE(package.events.size(), 1u);
    // Byte by byte: a stays, 01 is replaced, b stays, 1f and the zero byte are replaced one by
    // one, c stays. Nothing is dropped or merged, and the zero byte does not cut off the text.
    EXPECT_EQ(package.events[0].Param("CONTROL"), "a\uFFFDb\uFFFD\uFFFDc");
    // The byte ff can start no UTF-8 sequence, and c3 announces a second byte that y cannot be.
    // Each bad byte becomes one replacement character and the y after them survives.
    EXPECT_EQ(package.events[0].Param("BROKEN"), "x\uFFFD\uFFFDy");
    EXPECT_EQ(package.events[0].Param("KEPT"), "tab\there Grüße");
}

// Texts that XML would misread if written as they are: the package holds
// them escaped, and a reader gets each back exactly.
struct EscapeCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // has to be unique and made of letters, digits or underscores, as GoogleTest demands.
    const char* name;
    std::string eventName;
    std::string key;
    std::string value;
    // How the package writes the event's name and the parameter.
    std::string writtenEvent;
    std::string writtenParam;

    // GoogleTest finds this overload when it prints a parameter; it keeps the output to the case's
    // name instead of the raw texts with their control characters.
    friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class StatisticsEscapeTest : public StatisticsTrackerTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(StatisticsEscapeTest, TextIsWrittenEscapedAndReadBackExactly)
{
    const EscapeCase& c = GetParam();
    Initialize();
    Tracker().TrackEvent(c.eventName, {{c.key, c.value}});
    ASSERT_TRUE(WaitForDelivered(1));

    const std::string body = Posts()[0].body;
    // The raw body is searched before it is parsed. Reading back alone would not tell how a text
    // was written, and the raw text alone would not prove that a reader recovers the original.
    EXPECT_NE(body.find(c.writtenEvent), std::string::npos) << body;
    EXPECT_NE(body.find(c.writtenParam), std::string::npos) << body;
    const StatisticsPackage package = ReadStatisticsPackage(body);
    ASSERT_EQ(package.error, "");
    ASSERT_EQ(package.events.size(), 1u);
    EXPECT_EQ(package.events[0].name, c.eventName);
    EXPECT_EQ(package.events[0].Param(c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatisticsEscapeTest,
    ::testing::Values(
        // &, < and " as XML's predefined entities; ' and > need none in a value.
        EscapeCase{"SpecialCharactersAsEntities", "NAME<&\"", "KEY<&\"", "a<b & \"c\" 'd' > Grüße",
                   "<event name=\"NAME&lt;&amp;&quot;\">",
                   "<param name=\"KEY&lt;&amp;&quot;\" type=\"text\" value=\"a&lt;b &amp; &quot;c&quot; 'd' > "
                   "Grüße\"/>"},
        // Tab, line feed and carriage return as character references: written
        // as they are, a reader would take each for a space.
        EscapeCase{"WhiteSpaceAsCharacterReferences", "LINES\t", "CURL_ERROR", "first line\nsecond\tcolumn\r\nthird\r",
                   "<event name=\"LINES&#9;\">",
                   "<param name=\"CURL_ERROR\" type=\"text\" "
                   "value=\"first line&#10;second&#9;column&#13;&#10;third&#13;\"/>"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST_F(StatisticsTrackerTest, EveryAttemptPostsToTheTrackingUrlWithItsOwnTime)
{
    // The configured address already has a query, so the tracker's own parameters must be joined
    // with & and not with a second question mark. The pattern below also fixes their order after
    // channel=web.
    Tracker().Initialize(m_server.Url("/stats?channel=web"), "the-id");
    Tracker().TrackEvent("E");
    ASSERT_TRUE(WaitForDelivered(1));

    const Support::Request post = Posts()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.Header("Content-Type"), "text/xml;charset=utf-8");
    const std::regex query("channel=web&key=the-id&version=1\\.0\\.0\\.0&tracker=1\\.0\\.0\\.0&cur_time_local="
                           "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}");
    EXPECT_TRUE(std::regex_match(post.query, query)) << post.query;
}

TEST_F(StatisticsTrackerTest, EventsTrackedBeforeInitializeLeaveFirstInOrder)
{
    Support::LogCapture log;
    Tracker().TrackEvent("ONE");
    Tracker().TrackEvent("TWO");
    Tracker().TrackEvent("THREE");
    EXPECT_TRUE(Posts().empty());

    Initialize();
    ASSERT_TRUE(WaitForDelivered(3));

    // The three events share the first package because they were all queued before Initialize()
    // started the sender.
    EXPECT_EQ(ReadStatisticsPackage(Posts()[0].body).EventNames(), (std::vector<std::string>{"ONE", "TWO", "THREE"}));
    const auto lines = log.Lines();
    const auto started = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Sender loop started. Events will be sent to URL ", 0) == 0;
    });
    ASSERT_NE(started, lines.end());
}

TEST_F(StatisticsTrackerTest, OutageIsRetriedWithGrowingDelaysAndNothingIsLost)
{
    // The first attempt fails and tracks an event meanwhile; then a 404 and a
    // 500 follow. The package grows, keeps its order and finally goes through.
    ScriptAnswers({[this](const Support::Request&) {
                       Tracker().TrackEvent("DURING_OUTAGE");
                       return Answer::Status(503);
                   },
                   Fail(404), Fail(500)});
    Initialize();
    Tracker().TrackEvent("BEFORE_OUTAGE");
    // Tracked once the third attempt has been sent: during its POST or the wait after it.
    ASSERT_TRUE(m_server.WaitForRequests("/stats", 3, 30s));
    Tracker().TrackEvent("DURING_WAIT");
    // Three events, not posts: BEFORE_OUTAGE, DURING_OUTAGE and DURING_WAIT. AFTER_RECOVERY is
    // tracked after that, so it needs a post of its own, which gives the three failed and at least
    // two accepted posts asserted below.
    ASSERT_TRUE(WaitForDelivered(3));
    Tracker().TrackEvent("AFTER_RECOVERY");
    ASSERT_TRUE(WaitForDelivered(4));

    const auto posts = Posts();
    ASSERT_GE(posts.size(), 5u);
    EXPECT_EQ(ReadStatisticsPackage(posts[0].body).EventNames(), (std::vector<std::string>{"BEFORE_OUTAGE"}));
    // The failed attempts repeat the same package, each with its own time.
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The event tracked during the first attempt has joined the package by the second, behind
        // the older one. DURING_WAIT is absent from both, as it was tracked after the third
        // request had arrived.
        EXPECT_EQ(ReadStatisticsPackage(posts[i].body).EventNames(),
                  (std::vector<std::string>{"BEFORE_OUTAGE", "DURING_OUTAGE"}));
        EXPECT_TRUE(std::regex_match(posts[i].Param("cur_time_local"), kLocalTime));
    }
    EXPECT_EQ(Names(Delivered()),
              (std::vector<std::string>{"BEFORE_OUTAGE", "DURING_OUTAGE", "DURING_WAIT", "AFTER_RECOVERY"}));

    // The waits between failed attempts are at least 100, 300 and 1000 ms; a
    // new event does not cut a wait short.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only lower bounds are checked, because a busy machine can lengthen a wait but not shorten
    // it. Arrival 3 is the first attempt that succeeds, so the last line measures the wait after
    // the third failure.
    EXPECT_GE(m_arrivals[1] - m_arrivals[0], 100ms);
    EXPECT_GE(m_arrivals[2] - m_arrivals[1], 300ms);
    EXPECT_GE(m_arrivals[3] - m_arrivals[2], 1000ms);
}

TEST_F(StatisticsTrackerTest, AnAnswerSlowerThanTwoSecondsIsTakenOnce)
{
    // The server keeps the first package and answers late; the tracker waits
    // for it instead of giving up and sending the same events again.
    ScriptAnswers({[](const Support::Request&) {
        Answer slow = Answer::Body("late");
        slow.delay = 2500ms;
        return slow;
    }});
    Initialize();
    Tracker().TrackEvent("PATIENT");
    // The first package has to be at the server before NEXT is tracked, or both events could
    // travel together and the separate contents checked below would not hold.
    ASSERT_TRUE(m_server.WaitForRequests("/stats", 1, 30s));
    Tracker().TrackEvent("NEXT");
    ASSERT_TRUE(m_server.WaitForRequests("/stats", 2, 30s));
    // Destroying the tracker ends its sender, so the number of posts is final. Two posts mean that
    // PATIENT was not sent again during the 2.5 seconds its answer took.
    m_tracker.reset();

    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(ReadStatisticsPackage(posts[0].body).EventNames(), (std::vector<std::string>{"PATIENT"}));
    EXPECT_EQ(ReadStatisticsPackage(posts[1].body).EventNames(), (std::vector<std::string>{"NEXT"}));
}

TEST_F(StatisticsTrackerTest, PostsShareOneKeptAliveConnection)
{
    Initialize();
    Tracker().TrackEvent("FIRST");
    ASSERT_TRUE(WaitForDelivered(1));
    Tracker().TrackEvent("SECOND");
    ASSERT_TRUE(WaitForDelivered(2));

    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    // The port is the client's end of the connection. A new connection would normally come from
    // another port, so equal ports show that the second post reused the first one's.
    EXPECT_EQ(posts[0].remotePort, posts[1].remotePort);
}

// The redirect rule's cases, each with both kinds of redirect that keep a POST.
TEST_F(StatisticsTrackerTest, RedirectsKeepThePackageAndNeverLeaveHttps)
{
    Support::TestCa ca;
    Support::ScopedCaBundle trust(ca);
    for (const Support::RedirectCase& c : Support::RedirectCases()) {
        for (const int status : {302, 307}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(status));
            std::optional<TestServer> target;
            // Whether a server speaks https is decided at run time by the constructor that
            // emplace() picks, with or without the test authority. The optional gives both
            // variants one variable and ends the server with the round.
            c.endsSecure ? target.emplace(ca) : target.emplace();
            target->Set("/moved", Answer::Body("ok"));
            std::optional<TestServer> origin;
            c.startsSecure ? origin.emplace(ca) : origin.emplace();
            origin->Set("/stats", Answer::Redirect(target->Url("/moved"), status));
            auto tracker = IStatisticsTracker::Create();
            tracker->Initialize(origin->Url("/stats"), "id");
            tracker->TrackEvent("MOVED");

            if (c.followed) {
                ASSERT_TRUE(target->WaitForRequests("/moved", 1, 30s));
                const auto posts = target->RequestsTo("/moved");
                // Worth checking for 302 above all: libcurl by default turns a redirected POST
                // into a GET there, which would lose the package.
                EXPECT_EQ(posts[0].method, "POST");
                EXPECT_EQ(ReadStatisticsPackage(posts[0].body).EventNames(), (std::vector<std::string>{"MOVED"}));
                // The tracker goes before the origin's requests are counted, so a late retry
                // cannot slip in after the check. One request means that the redirected answer was
                // accepted as success.
                tracker.reset();
                EXPECT_EQ(origin->RequestsTo("/stats").size(), 1u);
            } else {
                // A second request to the origin: the first attempt ended without the target.
                ASSERT_TRUE(origin->WaitForRequests("/stats", 2, 30s));
                tracker.reset();
                EXPECT_TRUE(target->Requests().empty());
            }
        }
    }
}

TEST_F(StatisticsTrackerTest, SecondInitializeChangesNothing)
{
    TestServer other;
    Support::LogCapture log;
    Initialize();
    // A different address and id make the outcome visible: had the second call taken effect, the
    // event would reach the other server and the wait on m_server below would fail.
    Tracker().Initialize(other.Url("/elsewhere"), "other");
    Tracker().TrackEvent("E");
    ASSERT_TRUE(WaitForDelivered(1));

    EXPECT_TRUE(other.Requests().empty());
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Double initialization attempted"), lines.end());
}

TEST_F(StatisticsTrackerTest, WithoutInitializeDestructionLogsTheUnsentPackage)
{
    Support::LogCapture log;
    Tracker().TrackEvent("LOST_ONE");
    Tracker().TrackEvent("LOST_TWO");
    m_tracker.reset();

    const auto lines = log.Lines();
    const auto unsent = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Some events were not sent:\n", 0) == 0;
    });
    ASSERT_NE(unsent, lines.end());
    // The log line carries the complete package after its heading, so cutting off the heading
    // leaves XML that the ordinary reader can parse. Both events have to be in it, in the order
    // they were tracked.
    const StatisticsPackage package =
        ReadStatisticsPackage(unsent->substr(std::string("Some events were not sent:\n").size()));
    EXPECT_EQ(package.error, "");
    EXPECT_EQ(package.EventNames(), (std::vector<std::string>{"LOST_ONE", "LOST_TWO"}));
    EXPECT_EQ(lines.back(), "Statistics tracker destructed, events not sent: 2");
}

TEST_F(StatisticsTrackerTest, DestructionSendsWhatWasTrackedJustBefore)
{
    Support::LogCapture log;
    Initialize();
    for (const char* name : {"A", "B", "C", "D"}) {
        Tracker().TrackEvent(name);
    }
    // No wait comes before this, so some or all of the events may still be queued. The destructor
    // must send them before it returns; how many packages that takes is left open.
    m_tracker.reset();

    EXPECT_EQ(Names(Delivered()), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(log.Lines().back(), "Statistics tracker destructed, all statistics sent.");
}

TEST_F(StatisticsTrackerTest, ShutdownWithTheServerDownMakesOneLastAttemptAndReportsIt)
{
    // The second attempt is answered only once destruction has begun.
    std::mutex mutex;
    std::condition_variable changed;
    bool secondArrived = false;
    bool destroying = false;
    // Five failures are scripted although three posts are expected, so an unexpected fourth
    // attempt would fail as well and show up in the count instead of being taken by the server.
    ScriptAnswers({Fail(500),
                   [&](const Support::Request&) {
                       std::unique_lock<std::mutex> lock(mutex);
                       secondArrived = true;
                       changed.notify_all();
                       // The wait releases the mutex, which lets the test thread see secondArrived
                       // and set destroying. The time limit keeps the server thread from hanging
                       // if that flag never comes.
                       changed.wait_for(lock, 1500ms, [&] { return destroying; });
                       return Answer::Status(500);
                   },
                   Fail(500), Fail(500), Fail(500)});
    Initialize();
    Tracker().TrackEvent("DOOMED");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return secondArrived; }));
        destroying = true;
        changed.notify_all();
    }
    // Set up only now, so the log holds the lines of the destruction and none from the earlier
    // attempts.
    Support::LogCapture log;
    m_tracker.reset();

    // The attempt in flight, then exactly one more.
    EXPECT_EQ(Posts().size(), 3u);
    const auto exceptions = CrashHandler::CrashReporter::Instance().Exceptions();
    ASSERT_FALSE(exceptions.empty());
    EXPECT_EQ(exceptions.back(), "std::runtime_error: curl_easy_perform failed: http response code = 500");
    const auto lines = log.Lines();
    // An attempt was made here, so the failure appears as an exception report and in the final
    // count. The dump of the unsent package belongs to the case in which no sender ever ran.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("Some events were not sent", 0) == 0; }));
    EXPECT_EQ(lines.back(), "Statistics tracker destructed, events not sent: 1");
}

TEST_F(StatisticsTrackerTest, AnEventTrackedDuringDestructionIsOnlyLogged)
{
    // The first POST hangs; once destruction starts it has two more seconds,
    // which hold the destructor in its join.
    ScriptAnswers({[](const Support::Request&) {
                       Answer slow = Answer::Body("late");
                       slow.delay = std::chrono::minutes(5);
                       return slow;
                   },
                   Fail(500)});
    Support::LogCapture log;
    Initialize();
    Tracker().TrackEvent("IN_FLIGHT");
    ASSERT_TRUE(m_server.WaitForRequests("/stats", 1, 30s));
    // The raw pointer is taken before the other thread runs reset(), as m_tracker must not be
    // touched from here afterwards and Tracker() could create a second tracker. The object stays
    // valid for the late call while its destructor waits for the sender.
    IStatisticsTracker* tracker = m_tracker.get();
    std::thread destroyer([this] { m_tracker.reset(); });
    const auto destructionStarted = [&] {
        const auto lines = log.Lines();
        return std::find(lines.begin(), lines.end(), "Statistics tracker destruction started") != lines.end();
    };
    // Polls for the logged start of the destruction for some three seconds at least. TrackEvent()
    // has to come after that line, otherwise the event would be queued normally and could still be
    // sent.
    for (int i = 0; i < 3000 && !destructionStarted(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(destructionStarted());
    tracker->TrackEvent("TOO_LATE");
    destroyer.join();

    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind(
                   "Event would not be sent as sender loop is no more running, event:\n\t<event name=\"TOO_LATE\">",
                   0) == 0;
    }));
    for (const Support::Request& post : Posts()) {
        EXPECT_EQ(post.body.find("TOO_LATE"), std::string::npos);
    }
    // The hung post and the last attempt of the destruction. The final count of two is made of
    // different things: IN_FLIGHT, which failed both times, and TOO_LATE, which was never queued
    // for sending.
    EXPECT_EQ(Posts().size(), 2u);
    // The package of the hung POST failed again at the last attempt; the late event was refused.
    EXPECT_EQ(log.Lines().back(), "Statistics tracker destructed, events not sent: 2");
}

TEST_F(StatisticsTrackerTest, BacklogAfterAnOutageDrainsOldestFirstInSeveralPackages)
{
    // Forty events of about 17 KiB, tracked while the server is down: a few packages' worth.
    const std::string bulk(16 * 1024, 'x');
    // The backlog is tracked inside the first answer, so all forty events are queued before the
    // sender learns of the failure. At roughly 17 KiB each they come to about 680 KiB.
    ScriptAnswers({[&](const Support::Request&) {
                       for (int i = 0; i < 40; ++i) {
                           Tracker().TrackEvent("BACKLOG", {{"I", std::to_string(i)}, {"BULK", bulk}});
                       }
                       return Answer::Status(503);
                   },
                   Fail(503), Fail(503)});
    Initialize();
    Tracker().TrackEvent("FIRST");
    ASSERT_TRUE(WaitForDelivered(41));
    m_tracker.reset();

    const auto events = Delivered();
    ASSERT_EQ(events.size(), 41u);
    EXPECT_EQ(events[0].name, "FIRST");
    for (int i = 0; i < 40; ++i) {
        // The backlog starts at index 1 because FIRST was tracked before it. Matching every number
        // to its place shows that splitting into packages neither reorders nor repeats events.
        EXPECT_EQ(events[i + 1].Param("I"), std::to_string(i));
    }
    const auto posts = Posts();
    // Three posts met the scripted 503, so at least three more must have shared the backlog. The
    // loop below checks the size of failed and accepted packages alike, with 1024 bytes allowed
    // above the limit.
    EXPECT_GE(posts.size(), 3u + 3u) << "the backlog went in one package";
    for (const Support::Request& post : posts) {
        EXPECT_LE(post.body.size(), StatisticsTracker::kPackageLimitBytes + 1024);
    }
}

TEST_F(StatisticsTrackerTest, FullQueueDropsTheOldestEventsAndReportsOnce)
{
    const auto overflowReports = [] {
        const auto exceptions = CrashHandler::CrashReporter::Instance().Exceptions();
        return std::count_if(exceptions.begin(), exceptions.end(),
                             [](const std::string& entry) { return entry.rfind("StatisticsQueueOverflow: ", 0) == 0; });
    };
    // The reporter is one instance for the whole process and may hold reports from earlier tests,
    // so the test compares the count before and after instead of expecting a fixed number.
    const auto reportsBefore = overflowReports();
    Support::LogCapture log;
    // Events of about 65 KiB: the queue holds some 250 of them.
    const std::string bulk(64 * 1024, 'x');
    const auto track = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            Tracker().TrackEvent("E", {{"I", std::to_string(i)}, {"BULK", bulk}});
        }
    };
    // More than the queue holds before the sender starts, and again while
    // its first package is held at the server.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    ScriptAnswers({[&](const Support::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return Answer::Status(503);
    }});
    // Three hundred events of about 65 KiB are some 19 MiB, more than the 16 MiB (16777216 bytes)
    // that the queue holds. The oldest are dropped here, before any sender exists.
    track(0, 300);
    Initialize();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Once the first package is held at the server, nothing leaves the queue, so the next
        // three hundred events are sure to overflow it a second time.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return held; }));
    }
    track(300, 600);
    {
        // Set under the mutex that the waiting handler uses; without it the handler could check
        // the flag, miss the notification and wait on with no time limit, and the sender with it.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // The number of survivors is not known beforehand, so WaitForDelivered() has no count to wait
    // for. The newest event is the last to go, and its number marks the end of the queue.
    ASSERT_TRUE(WaitForPostWith("<param name=\"I\" type=\"text\" value=\"599\"/>"));
    m_tracker.reset();

    // The newest events arrived in order, each once; the oldest were dropped
    // and counted in the log.
    const auto events = Delivered();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Param("I"), "599");
    for (std::size_t i = 1; i < events.size(); ++i) {
        // Strictly rising numbers prove two things at once: the order was kept, and no event of
        // the held and failed package was delivered twice.
        EXPECT_LT(std::stoi(events[i - 1].Param("I")), std::stoi(events[i].Param("I")));
    }
    // Where the survivors would begin if they formed one unbroken run up to 599: with 250 of them,
    // 599 - 250 + 1 = 350. A value above 0 means that the oldest events are gone.
    const int firstOfTheTail = std::stoi(events.back().Param("I")) - static_cast<int>(events.size()) + 1;
    const std::regex droppedLine("Statistics queue full \\(16777216 bytes\\): dropped the (\\d+) oldest events");
    std::size_t dropped = 0;
    int droppedLines = 0;
    for (const std::string& line : log.Lines()) {
        std::smatch match;
        if (std::regex_match(line, match, droppedLine)) {
            dropped += std::stoul(match[1]);
            ++droppedLines;
        }
    }
    // One line for each of the two overflows, although dozens of events are dropped at a time: the
    // line gives a total, which is why the loop adds up the numbers it captures.
    EXPECT_EQ(droppedLines, 2);
    // Accounts for each of the 600 tracked events as either dropped or delivered. An event lost
    // without a log line, or counted as dropped and sent as well, would upset the sum.
    EXPECT_EQ(dropped + events.size(), 600u);
    EXPECT_LT(events.size(), 300u);
    EXPECT_GT(firstOfTheTail, 0);
    // The two overflows produce two log lines but a single crash report, so a long outage does not
    // flood the reporter.
    EXPECT_EQ(overflowReports(), reportsBefore + 1);
    EXPECT_EQ(log.Lines().back(), "Statistics tracker destructed, events not sent: " + std::to_string(dropped));
}

TEST_F(StatisticsTrackerTest, UrlValuesThatLibcurlRefusesArePercentEncoded)
{
    struct Case {
        const char* name;
        std::string query;
        std::string id;
        std::string version;
    };
    for (const Case& c : {Case{"IdWithSpace", "", "stat id", "1.0.0.0"}, Case{"VersionWithSpace", "", "id", "2.0 beta"},
                          Case{"ConfiguredQueryWithSpace", "channel=web site", "id", "1.0.0.0"},
                          Case{"ControlCharacters", "",
                               std::string("a\tb\x01"
                                           "c\x7f"),
                               "1.0.0.0"}}) {
        SCOPED_TRACE(c.name);
        Settings::Set(Settings::ProductVersion, c.version);
        // The cases share one server, whose requests add up, so the number seen so far serves as
        // the index of this round's first post.
        const std::size_t before = Posts().size();
        auto tracker = IStatisticsTracker::Create();
        tracker->Initialize(m_server.Url(c.query.empty() ? "/stats" : "/stats?" + c.query), c.id);
        tracker->TrackEvent("ENCODED");
        // An address that libcurl rejects would never reach the server, so the arrival is itself
        // the main check. It is not fatal here, and the assertion after the tracker's end stops
        // the test before the missing post is indexed.
        EXPECT_TRUE(m_server.WaitForRequests("/stats", before + 1, 10s));
        tracker.reset();

        const auto posts = Posts();
        ASSERT_GT(posts.size(), before);
        // The server hands back the decoded parameter, so equality with the original text shows
        // that encoding lost nothing, control characters included.
        EXPECT_EQ(posts[before].Param("key"), c.id);
        EXPECT_EQ(posts[before].Param("version"), c.version);
        if (!c.query.empty()) {
            EXPECT_EQ(posts[before].Param("channel"), "web site");
        }
        EXPECT_EQ(ReadStatisticsPackage(posts[before].body).EventNames(), (std::vector<std::string>{"ENCODED"}));
    }
}

TEST_F(StatisticsTrackerTest, RepliesAreNeverPrinted)
{
    // Terminal sequences that set the title, clear the screen and change the colour, followed by
    // readable text. Both the text and the escape character are looked for later, so a reply
    // printed with its control characters removed would be found too.
    const std::string marker = "\x1b]0;owned\x07\x1b[2J\x1b[31mREPLY-MARKER";
    for (const std::string& reply : {marker, marker + std::string(1024 * 1024, 'r')}) {
        SCOPED_TRACE(reply.size());
        TestServer server;
        server.Set("/stats", Answer::Body(reply, "text/plain"));
        ::testing::internal::CaptureStdout();
        {
            // The inner block ends the tracker while the output is still being captured, so
            // anything its sender or destructor prints is part of the text examined.
            auto tracker = IStatisticsTracker::Create();
            tracker->Initialize(server.Url("/stats"), "id");
            tracker->TrackEvent("FIRST");
            EXPECT_TRUE(server.WaitForRequests("/stats", 1, 30s));
            tracker->TrackEvent("SECOND");
            EXPECT_TRUE(server.WaitForRequests("/stats", 2, 30s));
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("REPLY-MARKER"), std::string::npos);
        EXPECT_EQ(printed.find('\x1b'), std::string::npos);

        // The reply, long or not, took the package: nothing was sent twice.
        const auto posts = server.RequestsTo("/stats");
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(ReadStatisticsPackage(posts[0].body).EventNames(), (std::vector<std::string>{"FIRST"}));
        EXPECT_EQ(ReadStatisticsPackage(posts[1].body).EventNames(), (std::vector<std::string>{"SECOND"}));
    }
}

TEST_F(StatisticsTrackerTest, EventsFromManyThreadsKeepUniqueIdsAndOneChain)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    // This creates the tracker on the test thread before the others start; after that their calls
    // to Tracker() merely read the pointer.
    Initialize();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Tracker().TrackEvent("T" + std::to_string(t), {{"I", std::to_string(i)}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(WaitForDelivered(kThreads * kPerThread));

    const auto events = Delivered();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<std::string, std::string> previousOf;
    std::set<std::string> sids;
    for (const StatisticsEvent& e : events) {
        ASSERT_TRUE(std::regex_match(e.Param("UNIQUE_ID"), kUuid));
        // The insertion fails if the id is already a key, so filling the map doubles as the check
        // that unique ids do not repeat across the eight threads.
        ASSERT_TRUE(previousOf.emplace(e.Param("UNIQUE_ID"), e.Param("PREVIOUS_UNIQUE_ID")).second)
            << "repeated id " << e.Param("UNIQUE_ID");
        sids.insert(e.Param("SID"));
    }
    EXPECT_EQ(sids.size(), 1u);
    // Each event names another as its predecessor, exactly one names none,
    // and no event is the predecessor of two: the events form one chain.
    std::set<std::string> predecessors;
    int firsts = 0;
    for (const auto& [id, previous] : previousOf) {
        if (previous.empty()) {
            ++firsts;
            continue;
        }
        EXPECT_EQ(previousOf.count(previous), 1u);
        // Two threads that both took the same event as their predecessor would make the second
        // insertion fail. Of the 320 events one has no predecessor, and the other 319 must name
        // 319 different ones.
        EXPECT_TRUE(predecessors.insert(previous).second);
    }
    EXPECT_EQ(firsts, 1);
}

} // namespace
} // namespace Korvel
