/*
 * Runs SelvidProvider::GetSelvid against a local service with its own certificate authority and a
 * temporary home, then checks which id it returns, stores and reports. Candidates come from the
 * user plist, the zentaroplatform2 plist and the Selvid setting, in that order; the first one the
 * service confirms wins and other confirmed ids are linked to it. If none is confirmed, a newly
 * generated id or the hardware id takes their place. Tests prepare the sources and the service's
 * answers first, call GetSelvid once, and then read the plist, the setting, the single event, the
 * log and the requests.
 */
#include "logic/helpers/SelvidProvider.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "support/ClearedSettings.h"
#include "support/TempHome.h"
#include "support/TestCa.h"
#include "support/TestServer.h"
#include "utils/KorvelPlist.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"

#include <boost/filesystem.hpp>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace {

using namespace std::chrono_literals;
using Parameters = IStatisticsTracker::Parameters;
using Korvel::Test::Answer;

Answer Json(const std::string& body)
{
    return Answer::Body(body, "application/json");
}

// Keeps the events in the order they were sent. The lock allows for calls from another thread, and
// Events() hands out a copy so the caller can go on reading after the lock is released.
class RecordingTracker : public IStatisticsTracker {
public:
    struct Event {
        std::string name;
        Parameters parameters;
    };

    void Initialize(const std::string&, const std::string&) override {}
    void TrackEvent(std::string name, const Parameters& parameters) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({std::move(name), parameters});
    }
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// The glog lines written while it exists, with their severity.
class LogLines : public google::LogSink {
public:
    // glog keeps only the pointer, so the sink has to be removed before the object is gone. The
    // destructor's body does that while the mutex and the lines still exist.
    LogLines() { google::AddLogSink(this); }
    ~LogLines() override { google::RemoveLogSink(this); }

    using google::LogSink::send;
    // The text is passed with its length and need not end in a zero byte, so the string is built
    // from both. glog holds its own locks during this call, so nothing in here may log.
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(severity, std::string(message, length));
    }

    // The severity and the whole line have to match, which pins the exact wording.
    bool Has(google::LogSeverity severity, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [lineSeverity, line] : m_lines) {
            if (lineSeverity == severity && line == text) {
                return true;
            }
        }
        return false;
    }

    // Looks for a fragment at any severity. That suits messages with a variable rest, and checks
    // that something was not logged at all.
    bool HasPart(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines) {
            if (line.second.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<google::LogSeverity, std::string>> m_lines;
};

class SelvidProviderTest : public ::testing::Test {
protected:
    static constexpr const char* kBase = "/api/v1/uid";

    // The members are built before this body runs, so m_settings has already cleared Huid when the
    // value is set. hw-1 is then the id that every test can fall back to.
    SelvidProviderTest() { Settings::Set(Settings::Huid, std::string("hw-1")); }

    static std::string Path(const std::string& tail) { return kBase + tail; }

    void Known(const std::string& id, bool exists)
    {
        m_server.Set(Path("/used/" + id), Json(exists ? R"({"exist": true})" : R"({"exist": false})"));
    }
    // The id is put between the quotes as it is, so new-1 gives {"id": "new-1"}. It must not
    // contain quotes or backslashes.
    void NewId(const std::string& id) { m_server.Set(Path("/generate"), Json(R"({"id": ")" + id + R"("})")); }
    void Linked(bool success)
    {
        m_server.Set(Path("/link/batch"), Json(success ? R"({"success": true})" : R"({"success": false})"));
    }

    static void WritePlistId(const std::string& name, const std::string& id)
    {
        Util::CreateKorvelPlistDictionary(name)->SetString("SELVID", id);
    }
    static std::string UserPlistId() { return Util::OpenKorvelPlistDictionary("user")->GetString("SELVID"); }
    static std::string SelvidSetting() { return StrictSetting<std::string>(Settings::Selvid); }

    // The one WI_NEW_SELVID event's parameters.
    Parameters EventParameters() const
    {
        // The checks are EXPECT and not ASSERT because ASSERT may only be used in functions
        // returning void. The early return keeps a missing event from turning into an access to an
        // empty vector.
        const auto events = m_tracker->Events();
        EXPECT_EQ(events.size(), 1u);
        if (events.empty()) {
            return {};
        }
        EXPECT_EQ(events[0].name, "WI_NEW_SELVID");
        return events[0].parameters;
    }

    size_t LinkRequests() const { return m_server.RequestsTo(Path("/link/batch")).size(); }

    Korvel::Test::ClearedSettings m_settings{Settings::Selvid, Settings::Huid};
    ::Korvel::Test::TempHome m_home;
    // The order of these members matters: the server needs the authority, and the base URL needs
    // the running server. They are destroyed in reverse, so the environment is restored before the
    // server and the authority go.
    Korvel::Test::TestCa m_ca;
    Korvel::Test::ScopedCaBundle m_trust{m_ca};
    Korvel::Test::TestServer m_server{m_ca};
    Korvel::Test::ScopedEnvironment m_base{"KORVEL_SELVID_BASE_URL", m_server.Url(kBase)};
    Korvel::Test::NoProxyEnvironment m_noProxy;
    std::shared_ptr<RecordingTracker> m_tracker = std::make_shared<RecordingTracker>();
    // Declared last, so it records no lines from setting up the other members and is removed from
    // glog before they are torn down.
    LogLines m_log;
};

TEST_F(SelvidProviderTest, NoIdAnywhereTakesANewIdAndStoresIt)
{
    NewId("new-1");
    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "new-1");

    // An unusable source is reported as NOT_VALID_ followed by its value, so an empty source
    // leaves the bare prefix. API_SELVID appears only when a new id was taken.
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "NOT_VALID_"},
                                             {"REG_PRODUCT_SELVID", "NOT_VALID_"},
                                             {"FILE_SELVID", "NOT_VALID_"},
                                             {"API_SELVID", "new-1"},
                                             {"MERGE_SELVID_RESULT", "not attempted"}}));
    EXPECT_EQ(UserPlistId(), "new-1");
    EXPECT_EQ(SelvidSetting(), "new-1");
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO,
                          "Registry and filename selvids are not valid, using API_SELVID instead, value = new-1"));
    // Empty values are never sent for a check.
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

// One answer of the link service and the result the event should carry for it. GoogleTest finds
// PrintTo by its argument and prints the case name in messages instead of the raw bytes.
struct LinkCase {
    const char* name;
    Answer answer;
    const char* result;

    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class SelvidProviderLinkTest : public SelvidProviderTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SelvidProviderLinkTest, ConfirmedUserIdWinsAndTheOtherIdIsLinkedToIt)
{
    WritePlistId("user", "A");
    WritePlistId("zentaroplatform2", "B");
    Known("A", true);
    Known("B", true);
    m_server.Set(Path("/link/batch"), GetParam().answer);

    // The result of linking does not change the choice: A is returned and stored even when the
    // service refuses or fails.
    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "A");
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "A"},
                                             {"REG_PRODUCT_SELVID", "B"},
                                             {"FILE_SELVID", "NOT_VALID_"},
                                             {"MERGE_SELVID_RESULT", GetParam().result}}));
    // Only the id that differs from the chosen one is logged as found; the winner gets no such
    // line.
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO, "Found selvid REG_PRODUCT_SELVID, value = B"));
    EXPECT_FALSE(m_log.HasPart("Found selvid REG_USER_SELVID"));
    EXPECT_EQ(UserPlistId(), "A");
    EXPECT_EQ(SelvidSetting(), "A");

    const auto links = m_server.RequestsTo(Path("/link/batch"));
    ASSERT_EQ(links.size(), 1u);
    // main_id is the winner and link_id[] the id that is tied to it, so swapping the two would be
    // caught here.
    EXPECT_EQ(links[0].query, "main_id=A&link_id[]=B");
    // The user id was checked by the manager and again as a source.
    EXPECT_EQ(m_server.RequestsTo(Path("/used/A")).size(), 2u);
}

// A clear refusal and a server error both end as fail in the event. The lambda turns the case name
// into the test's suffix, so names have to consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(LinkAnswers, SelvidProviderLinkTest,
                         ::testing::Values(LinkCase{"Confirmed", Json(R"({"success": true})"), "success"},
                                           LinkCase{"Refused", Json(R"({"success": false})"), "fail"},
                                           LinkCase{"Failed", Answer::Status(500), "fail"}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(SelvidProviderTest, RefusedUserIdIsReplacedByTheConfirmedPreset)
{
    WritePlistId("user", "U");
    Known("U", false);
    Known("P", true);
    Settings::Set(Settings::Selvid, std::string("P"));

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "P");
    // The refused user id is dropped before it becomes a source, so the event shows the bare
    // prefix and not NOT_VALID_U. The preset from the settings is reported under FILE_SELVID.
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "NOT_VALID_"},
                                             {"REG_PRODUCT_SELVID", "NOT_VALID_"},
                                             {"FILE_SELVID", "P"},
                                             {"MERGE_SELVID_RESULT", "not attempted"}}));
    // The service denied U explicitly, and only that allows the stored id to be replaced.
    EXPECT_EQ(UserPlistId(), "P");
    EXPECT_EQ(LinkRequests(), 0u);
}

TEST_F(SelvidProviderTest, UserIdThatCouldNotBeCheckedIsKept)
{
    WritePlistId("user", "U");
    // A 503 says nothing about the id itself, unlike the answer that it does not exist. U is
    // therefore not used for this run but stays in the plist, while F is returned.
    m_server.Set(Path("/used/U"), Answer::Status(503));
    Known("F", true);
    WritePlistId("zentaroplatform2", "F");

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "F");
    EXPECT_EQ(UserPlistId(), "U");
    EXPECT_EQ(EventParameters()[0], (std::pair<std::string, std::string>{"REG_USER_SELVID", "NOT_VALID_"}));
}

TEST_F(SelvidProviderTest, SameIdInSeveralSourcesIsNeitherLinkedNorLogged)
{
    WritePlistId("user", "A");
    WritePlistId("zentaroplatform2", "A");
    Settings::Set(Settings::Selvid, std::string("A"));
    Known("A", true);
    // The service would accept a link, so if one were asked for, the result would read success.
    // The expected "not attempted" and the zero requests show that equal ids are recognized
    // beforehand.
    Linked(true);

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "A");
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "A"},
                                             {"REG_PRODUCT_SELVID", "A"},
                                             {"FILE_SELVID", "A"},
                                             {"MERGE_SELVID_RESULT", "not attempted"}}));
    EXPECT_FALSE(m_log.HasPart("Found selvid"));
    EXPECT_EQ(LinkRequests(), 0u);
}

TEST_F(SelvidProviderTest, LaterConfirmedIdsAreLinkedToTheFirst)
{
    WritePlistId("zentaroplatform2", "F");
    Settings::Set(Settings::Selvid, std::string("P"));
    Known("F", true);
    Known("P", true);
    Linked(true);

    // The user plist is empty, so the product plist comes first in the order. Its F wins over the
    // preset P and is also written to the user plist.
    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "F");
    EXPECT_EQ(UserPlistId(), "F");
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO, "Found selvid FILE_SELVID, value = P"));
    const auto links = m_server.RequestsTo(Path("/link/batch"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].query, "main_id=F&link_id[]=P");
    EXPECT_EQ(EventParameters().back(), (std::pair<std::string, std::string>{"MERGE_SELVID_RESULT", "success"}));
}

TEST_F(SelvidProviderTest, UnreachableServiceFallsBackToTheHardwareId)
{
    WritePlistId("user", "U");
    WritePlistId("zentaroplatform2", "F");
    Settings::Set(Settings::Selvid, std::string("P"));
    // This replaces the fixture's base URL for the rest of the test with a port where no service
    // is expected. It is destroyed before the fixture's own variable, so the values are restored
    // in the right order.
    Korvel::Test::ScopedEnvironment nowhere("KORVEL_SELVID_BASE_URL", std::string("https://127.0.0.1:1/api/v1/uid"));

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "hw-1");
    // The product id and the preset keep their values behind the prefix, as in NOT_VALID_F, while
    // the unchecked user id leaves the prefix alone.
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "NOT_VALID_"},
                                             {"REG_PRODUCT_SELVID", "NOT_VALID_F"},
                                             {"FILE_SELVID", "NOT_VALID_P"},
                                             {"MERGE_SELVID_RESULT", "not attempted"}}));
    EXPECT_EQ(SelvidSetting(), "hw-1");
    // Nobody refused U, so the fallback must not overwrite it.
    EXPECT_EQ(UserPlistId(), "U");
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO,
                          "Extracted Selvid value is invalid or server is unreachable. Using HardwareUid as Selvid"));
}

TEST_F(SelvidProviderTest, HardwareIdIsNeverWrittenIntoThePlist)
{
    // With no stored ids and no new one to be had, only the hardware id is left. It goes into the
    // setting for this run, but the user plist must not even be created.
    m_server.Set(Path("/generate"), Answer::Status(500));
    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "hw-1");
    EXPECT_EQ(UserPlistId(), "");
    EXPECT_FALSE(boost::filesystem::exists(m_home.path() / "Library/Preferences/com.korvel.user.plist"));
}

TEST_F(SelvidProviderTest, WithoutHardwareIdTheSelvidIsEmpty)
{
    // Takes back the value set in the constructor, which removes the last fallback.
    Settings::Unset(Settings::Huid);
    m_server.Set(Path("/generate"), Answer::Status(500));

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "");
    // Stored as the empty text, not left unset.
    EXPECT_TRUE(Settings::Get(Settings::Selvid).has_value());
    // Code that reads the setting strictly needs a text to be there, so the empty result is stored
    // like any other.
    EXPECT_EQ(SelvidSetting(), "");
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO, "Extracted Selvid value is invalid or server is unreachable, "
                                             "HardwareUid generation failed. Proceeding with empty Selvid"));
    EXPECT_EQ(m_tracker->Events().size(), 1u);
}

TEST_F(SelvidProviderTest, FailedPlistWriteIsLoggedAndTheChoiceGoesOn)
{
    // A folder where the user plist should be: it can be neither read nor replaced.
    boost::filesystem::create_directories(m_home.path() / "Library/Preferences/com.korvel.user.plist");
    NewId("new-1");

    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "new-1");
    // The failed write shows up in the log only: the new id is still returned, stored in the
    // setting and reported in the event.
    EXPECT_TRUE(m_log.HasPart("Error while writing to user plist"));
    EXPECT_TRUE(m_log.Has(google::GLOG_INFO, "Error writing selvid to USER registry key, selvid = new-1"));
    EXPECT_EQ(SelvidSetting(), "new-1");
    EXPECT_EQ(EventParameters().back(), (std::pair<std::string, std::string>{"MERGE_SELVID_RESULT", "not attempted"}));
}

TEST_F(SelvidProviderTest, SlowServiceUsesUpTheBudgetAndTheHardwareIdIsTaken)
{
    WritePlistId("user", "U");
    WritePlistId("zentaroplatform2", "F");
    Answer late = Json(R"({"exist": true})");
    // The delay is twice the time allowed below, so waiting for the full answer would fail the
    // test. F and new-1 would both be answered at once, which means that hw-1 can only be the
    // result if neither was asked for.
    late.delay = 60s;
    m_server.Set(Path("/used/U"), late);
    Known("F", true);
    NewId("new-1");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SelvidProvider::GetSelvid(m_tracker), "hw-1");
    // The first check used up the budget: nothing else was asked.
    EXPECT_EQ(m_server.Requests().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // F was never sent to the service and is still reported as NOT_VALID_F: an id that was not
    // checked counts as not confirmed. There is no preset here, so FILE_SELVID is the bare prefix.
    EXPECT_EQ(EventParameters(), (Parameters{{"REG_USER_SELVID", "NOT_VALID_"},
                                             {"REG_PRODUCT_SELVID", "NOT_VALID_F"},
                                             {"FILE_SELVID", "NOT_VALID_"},
                                             {"MERGE_SELVID_RESULT", "not attempted"}}));
    EXPECT_EQ(UserPlistId(), "U");
}

} // namespace
} // namespace Korvel
