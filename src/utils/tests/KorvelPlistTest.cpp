#include "utils/KorvelPlist.h"

#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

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
        auto user = OpenKorvelPlistDictionary("user");
        EXPECT_EQ(user->GetString("SELVID"), "");
        user->SetString("SELVID", "42");
    }
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(OpenKorvelPlistDictionary("user")->GetString("SELVID"), "42");
}

} // namespace
