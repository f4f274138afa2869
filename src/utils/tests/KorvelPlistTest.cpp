/*
 * Checks plist dictionaries kept in Library/Preferences, using a temporary home. The tests cover
 * creating a file, opening one that does not exist, and running with HOME unset. Values are read
 * back through a newly opened dictionary, not through the object that wrote them.
 */
#include "utils/KorvelPlist.h"

#include "support/ScopedEnvironment.h"
#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

namespace fs = boost::filesystem;
using namespace Korvel::Util;

TEST(KorvelPlistTest, CreateWritesTheFileTheRunnerRemovesByLiteralPath)
{
    ::Korvel::Test::TempHome home;
    CreateKorvelPlistDictionary("install_env")->SetString("LOCALE", "de-DE");

    const fs::path expected = home.path() / "Library/Preferences/com.korvel.install_env.plist";
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(OpenKorvelPlistDictionary("install_env")->GetString("LOCALE"), "de-DE");
}

TEST(KorvelPlistTest, OpenOfMissingPlistReadsEmptyAndCreatesOnWrite)
{
    ::Korvel::Test::TempHome home;
    const fs::path expected = home.path() / "Library/Preferences/com.korvel.user.plist";
    {
        // The scope ends this dictionary's life before the file is checked and opened again.
        auto user = OpenKorvelPlistDictionary("user");
        EXPECT_EQ(user->GetString("SELVID"), "");
        user->SetString("SELVID", "42");
    }
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(OpenKorvelPlistDictionary("user")->GetString("SELVID"), "42");
}

TEST(KorvelPlistTest, WithoutHomeReadsEmptyAndWritesNothing)
{
    ::Korvel::Test::TempHome home;
    // Declared after the temporary home and so destroyed before it: the two changes to the
    // environment are undone in reverse order.
    const ::Korvel::Test::ScopedEnvironment noHome("HOME", std::nullopt);

    EXPECT_EQ(OpenKorvelPlistDictionary("user")->GetString("SELVID"), "");
    EXPECT_THROW(OpenKorvelPlistDictionary("user")->SetString("SELVID", "42"), std::runtime_error);
    EXPECT_THROW(WriteKorvelPlist("install_env", {{"A", "1"}}), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(home.path()));
}

} // namespace
