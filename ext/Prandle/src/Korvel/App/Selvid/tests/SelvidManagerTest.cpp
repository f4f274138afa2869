/*
 * Runs SelvidManager on plists in a temporary home and against the fixture's local service. The
 * manager reads the user's plist and has its id confirmed once, at construction, and its getters
 * return that result; ids from other plists are read on call and not confirmed. Order therefore
 * matters: the plist and the service's answer must be in place before the manager is built. The
 * recorded requests show when the service was asked.
 */
#include "SelvidServiceFixture.h"

#include "Korvel/App/Selvid/SelvidManager.h"
#include "Vek/OS/PlistDictionary.h"
#include "support/ScopedEnvironment.h"
#include "support/TempHome.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace Korvel {
namespace App {
namespace {

using namespace std::chrono_literals;
namespace fs = boost::filesystem;

class SelvidManagerTest : public SelvidServiceFixture {
protected:
    // A plist file in the preferences folder, with an id when one is given.
    void WritePlist(const std::string& fileName, const std::string& selvid)
    {
        const auto plist = Util::CreatePlistDictionary(Util::GetPlistDirectory() / fileName);
        if (!selvid.empty()) {
            plist->SetString("SELVID", selvid);
        } else {
            // Without an id the file still gets a key, which gives a plist that exists but has no
            // SELVID.
            plist->SetString("OTHER", "value");
        }
    }

    // Sets what the service says about an id; a second call for the same id replaces the first
    // answer.
    void Known(const std::string& id, bool exists)
    {
        m_server.Set(Path("/used/" + id), Json(exists ? R"({"exist": true})" : R"({"exist": false})"));
    }

    ::Korvel::Test::TempHome m_home;
};

TEST_F(SelvidManagerTest, NoUserPlistMakesNoRequest)
{
    SelvidManager manager(m_budget);
    EXPECT_EQ(manager.getUserSelvid(), "");
    EXPECT_EQ(manager.getUserSelvidCheck(), SelvidCheck::Absent);

    // The same result for a file without the key as for no file: nothing to ask about, so Absent
    // and not NoAnswer.
    WritePlist("com.korvel.user.plist", "");
    SelvidManager withoutKey(m_budget);
    EXPECT_EQ(withoutKey.getUserSelvid(), "");
    EXPECT_EQ(withoutKey.getUserSelvidCheck(), SelvidCheck::Absent);
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SelvidManagerTest, WithoutHomeNoPlistIsReadNotEvenFromTheCurrentFolder)
{
    // A plist of the user's name in the current folder, where the name alone would point.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    fs::current_path(m_home.path());
    Util::CreatePlistDictionary(m_home.path() / "com.korvel.user.plist")->SetString("SELVID", "from-here");
    {
        const ::Korvel::Test::ScopedEnvironment noHome("HOME", std::nullopt);
        const SelvidManager manager(m_budget);
        EXPECT_EQ(manager.getUserSelvid(), "");
        EXPECT_EQ(manager.getSelvidFromRegistryKey("user"), "");
    }
    fs::current_path(before);
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SelvidManagerTest, ConfirmedUserIdIsKept)
{
    WritePlist("com.korvel.user.plist", "user-1");
    Known("user-1", true);
    const SelvidManager manager(m_budget);
    EXPECT_EQ(manager.getUserSelvid(), "user-1");
    EXPECT_EQ(manager.getUserSelvidCheck(), SelvidCheck::Exists);
    // The one request is the constructor's; the getters above did not ask again.
    EXPECT_EQ(m_server.RequestsTo(Path("/used/user-1")).size(), 1u);

    // Read once, at construction.
    WritePlist("com.korvel.user.plist", "user-2");
    EXPECT_EQ(manager.getUserSelvid(), "user-1");
}

// The id is empty in all three cases, so only the check tells an id the service refused (Absent)
// from one it gave no verdict on (NoAnswer, for a spent budget or a 503).
TEST_F(SelvidManagerTest, UnconfirmedUserIdIsEmpty)
{
    WritePlist("com.korvel.user.plist", "user-1");
    Known("user-1", false);
    const SelvidManager refused(m_budget);
    EXPECT_EQ(refused.getUserSelvid(), "");
    EXPECT_EQ(refused.getUserSelvidCheck(), SelvidCheck::Absent);

    RequestBudget spent = 0ms;
    const SelvidManager noBudget(spent);
    EXPECT_EQ(noBudget.getUserSelvid(), "");
    EXPECT_EQ(noBudget.getUserSelvidCheck(), SelvidCheck::NoAnswer);

    m_server.Set(Path("/used/user-1"), Korvel::Test::Answer::Status(503));
    const SelvidManager failed(m_budget);
    EXPECT_EQ(failed.getUserSelvid(), "");
    EXPECT_EQ(failed.getUserSelvidCheck(), SelvidCheck::NoAnswer);
}

TEST_F(SelvidManagerTest, ConstructorWithoutBudgetChecksToo)
{
    WritePlist("com.korvel.user.plist", "user-1");
    Known("user-1", true);
    const SelvidManager manager;
    EXPECT_EQ(manager.getUserSelvid(), "user-1");
}

TEST_F(SelvidManagerTest, NamedPlistIdIsReadUnconfirmed)
{
    WritePlist("com.korvel.zentaroplatform2.plist", "family-1");
    // The service would refuse this id, so getting it back below shows that it was not asked.
    Known("family-1", false);
    const SelvidManager manager(m_budget);
    EXPECT_EQ(manager.getSelvidFromRegistryKey("zentaroplatform2"), "family-1");
    EXPECT_EQ(manager.getSelvidFromRegistryKey("absent"), "");
    EXPECT_TRUE(m_server.RequestsTo(Path("/used/family-1")).empty());

    // Read on every call.
    WritePlist("com.korvel.zentaroplatform2.plist", "family-2");
    EXPECT_EQ(manager.getSelvidFromRegistryKey("zentaroplatform2"), "family-2");
}

TEST_F(SelvidManagerTest, AvailableIdsComeFromTheMakersPlistsOnly)
{
    WritePlist("com.korvel.a.plist", "X");
    WritePlist("com.korvel.b.plist", "");
    WritePlist("com.korvel.c.plist", "X");
    WritePlist("other.plist", "Y");
    WritePlist("Com.korvel.d.plist", "Z");
    WritePlist("com.korvel.user.plist", "U");

    Known("U", true);
    const SelvidManager confirmed(m_budget);
    // The two X merge in the set, b has no id, and other.plist and Com.korvel.d.plist lack the
    // exact, case-sensitive prefix. U is left out because it is the confirmed user id.
    EXPECT_EQ(confirmed.getAvailableSelvids(), (std::set<std::string>{"X"}));

    Known("U", false);
    const SelvidManager unconfirmed(m_budget);
    // The user id was not confirmed this time, so U is listed like the id of any other plist.
    EXPECT_EQ(unconfirmed.getAvailableSelvids(), (std::set<std::string>{"U", "X"}));
}

// No plist is written here, so the preferences folder does not exist. Construction copes with
// that, but listing the folder lets the exception through to the caller.
TEST_F(SelvidManagerTest, MissingPreferencesFolderRaises)
{
    const SelvidManager manager(m_budget);
    EXPECT_THROW(manager.getAvailableSelvids(), fs::filesystem_error);
}

TEST_F(SelvidManagerTest, MemberLinkHasNoBudget)
{
    m_server.Set(Path("/link/batch"), Json(R"({"success": true})"));
    const SelvidManager manager(m_budget);
    const ISelvidManager& asInterface = manager;
    EXPECT_TRUE(asInterface.concatenateSelvids("M", {"A"}));
    // Linking M to itself leaves nothing to ask: true without a request, so the count below stays
    // at one.
    EXPECT_TRUE(asInterface.concatenateSelvids("M", {"M"}));
    EXPECT_EQ(m_server.RequestsTo(Path("/link/batch")).size(), 1u);
}

} // namespace
} // namespace App
} // namespace Korvel
