/*
 * Checks how a locale reaches an application's preferences plist, from both ends. SetLocaleTest
 * points SetLocaleWith at a fake tool that stores each call in a numbered file, then compares
 * those calls, the returned value and the log. DefaultsToolTest runs the real tool from the bundle
 * and looks at the plist, the printed text and the exit codes. In the first fixture WriteDefaults
 * must come before the call under test, since it creates the tool.
 */
#include "RunnerTestSupport.h"

#include "Vek/OS/PlistDictionary.h"
#include "support/TempHome.h"
#include "utils/Utils.h"
#include "utils/linux/SetLocale.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;
using support::ScopedEnvironment;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A `defaults` of the test's own that records every call, run in place of
// the bundle's.
class SetLocaleTest : public ::testing::Test {
protected:
    // Goes through SetLocaleWith, which takes the tool's path, so the fake runs without any search
    // for a tool.
    bool SetLocale(const std::string& locale, const std::string& bundleId)
    {
        return Util::SetLocaleWith(m_bin.Path() / "defaults", locale, bundleId);
    }

    // The fake records its arguments and ends with the given codes.
    void WriteDefaults(int writeCode, int readCode, const std::string& writeOutput = "written")
    {
        // The number of files already in the calls folder names the next one: the first call finds
        // no folder, counts 0 and writes calls/0, the second writes calls/1. Counting must
        // therefore precede the new file. writeOutput becomes the format of a shell printf inside
        // single quotes, so a backslash and n in it print a newline, and a percent sign or single
        // quote would not come out as written.
        support::WriteScript(m_bin.Path() / "defaults", "n=$(ls '" + Calls().string() +
                                                            "' 2>/dev/null | wc -l)\n"
                                                            "mkdir -p '" +
                                                            Calls().string() +
                                                            "'\n"
                                                            "printf '%s\\0' \"$@\" > '" +
                                                            Calls().string() +
                                                            "/'$n\n"
                                                            "if [ \"$1\" = write ]; then printf '" +
                                                            writeOutput + "'; exit " + std::to_string(writeCode) +
                                                            "; fi\n"
                                                            "exit " +
                                                            std::to_string(readCode));
    }

    fs::path Calls() const { return m_bin.Path() / "calls"; }

    // Returns the calls in the order they were made, each as its argument list. The loop stops at
    // the first missing number, so a folder that was never made gives an empty list.
    std::vector<std::vector<std::string>> RecordedCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (int n = 0; fs::exists(Calls() / std::to_string(n)); ++n) {
            calls.push_back(support::ReadArguments(Calls() / std::to_string(n)));
        }
        return calls;
    }

    ::Korvel::Test::TempHome m_home;
    support::ScratchFolder m_bin;
    support::LogCapture m_log;
};

TEST_F(SetLocaleTest, WritesTheFixedLocaleThenReadsItBack)
{
    // Both steps succeed, so the result depends on the arguments and their order alone.
    WriteDefaults(0, 0);

    EXPECT_TRUE(SetLocale("pt-BR", "com.example.B"));

    const std::string plist = m_home.path().string() + "/Library/Preferences/com.example.B.plist";
    EXPECT_THAT(RecordedCalls(),
                ElementsAre(ElementsAre("write", plist, "locale", "pt_BR"), ElementsAre("read", plist)));
    EXPECT_TRUE(support::LogContains(m_log, "for bundleId: com.example.B SetLocale called with locale: pt-BR"));
    EXPECT_TRUE(support::LogContains(m_log, "write locale to plist: " + plist + " locale: pt_BR"));
    // The tool's output runs straight into the next label: the fake prints "written" with no
    // newline, and the log adds no separator.
    EXPECT_TRUE(support::LogContains(m_log, "defaults write output: writtendefaults write exitCode: 0"));
}

TEST_F(SetLocaleTest, OnlyTheFirstHyphenBecomesAnUnderscore)
{
    WriteDefaults(0, 0);
    EXPECT_TRUE(SetLocale("zh-Hans-CN", "B"));
    ASSERT_EQ(RecordedCalls().size(), 2u);
    // Index 3 is the value, after "write", the plist path and the key "locale".
    EXPECT_EQ(RecordedCalls()[0][3], "zh_Hans-CN");
}

TEST_F(SetLocaleTest, FailedWriteLogsItsFirstLineAndSkipsTheReadBack)
{
    // The doubled backslashes reach the shell as \n, so the fake prints two lines. The read code
    // stays 0, which leaves the failed write as the one cause of the false result.
    WriteDefaults(1, 0, "first\\nsecond\\n");

    EXPECT_FALSE(SetLocale("de", "B"));

    EXPECT_EQ(RecordedCalls().size(), 1u);
    // "first" directly followed by the next label shows that the second line was left out.
    EXPECT_TRUE(support::LogContains(m_log, "defaults write output: firstdefaults write exitCode: 1"));
}

TEST_F(SetLocaleTest, FailedReadBackGivesFalse)
{
    // The write succeeds and the read fails, so both calls are recorded and the result is still
    // false.
    WriteDefaults(0, 1);
    EXPECT_FALSE(SetLocale("de", "B"));
    EXPECT_EQ(RecordedCalls().size(), 2u);
}

TEST_F(SetLocaleTest, RefusedArgumentsStartNothing)
{
    WriteDefaults(0, 0);
    // An empty locale, an empty id, and ids that hold a slash or are "..". As part of a path,
    // "../B" would name a plist outside the Preferences folder. The fake would succeed if started,
    // so a false result comes from the refusal.
    const std::pair<std::string, std::string> cases[] = {
        {"", "B"}, {"de", ""}, {"de", "../B"}, {"de", ".."}, {"de", "a/b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        EXPECT_FALSE(SetLocale(c.first, c.second));
    }
    EXPECT_TRUE(RecordedCalls().empty());
}

// One row of the home folder table. nullopt leaves a variable unset, while an empty string sets it
// to nothing; the two lead to different results for homeDrive.
struct HomeCase {
    std::optional<std::string> home;
    std::optional<std::string> userProfile;
    std::optional<std::string> homeDrive;
    std::optional<std::string> homePath;
    // The plist's folder; empty when nothing may be written.
    std::string folder;
};

TEST_F(SetLocaleTest, HomeIsHomeElseUserProfileElseHomeDriveAndPath)
{
    // Each variable counts only as an absolute path, and the account's home
    // never stands in for them.
    WriteDefaults(0, 0);
    const std::optional<std::string> unset;
    const HomeCase cases[] = {
        {"/h", "/profiles/u", "/Volumes/Disk", "/Users/u", "/h"},
        {unset, "/profiles/u", "/Volumes/Disk", "/Users/u", "/profiles/u"},
        {"relative", "/profiles/u", unset, unset, "/profiles/u"},
        {unset, unset, "/Volumes/Disk", "/Users/u", "/Volumes/Disk/Users/u"},
        {"", "relative", "", "/Users/u", "/Users/u"},
        {unset, unset, "/Volumes/Disk", unset, ""},
        {unset, unset, unset, "/Users/u", ""},
        {unset, unset, "C:", "\\Users\\u", ""},
        {"relative", "relative", unset, unset, ""},
        {unset, unset, unset, unset, ""},
    };
    const ScopedEnvironment home("HOME", std::nullopt);
    const ScopedEnvironment profile("USERPROFILE", std::nullopt);
    const ScopedEnvironment drive("HOMEDRIVE", std::nullopt);
    const ScopedEnvironment homePath("HOMEPATH", std::nullopt);
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.userProfile.value_or("(unset)") + " " +
                     c.homeDrive.value_or("(unset)") + " " + c.homePath.value_or("(unset)"));
        // Restarts the numbering at 0, so each row sees its own calls. The fake itself lies beside
        // this folder and stays.
        fs::remove_all(Calls());
        home.Set(c.home);
        profile.Set(c.userProfile);
        drive.Set(c.homeDrive);
        homePath.Set(c.homePath);
        const auto noHomeLines = [&] {
            return support::LogLinesStartingWith(m_log, "Failed to determine home directory").size();
        };
        // The log spans all rows, so a row is judged by how many lines it adds, not by the total.
        const std::size_t before = noHomeLines();

        // Without a home folder the call must fail, and the branch below checks that no tool was
        // started and one line was logged.
        EXPECT_EQ(SetLocale("de", "B"), !c.folder.empty());

        if (c.folder.empty()) {
            EXPECT_TRUE(RecordedCalls().empty());
            EXPECT_EQ(noHomeLines(), before + 1);
        } else {
            const std::string plist = c.folder + "/Library/Preferences/B.plist";
            EXPECT_THAT(RecordedCalls(),
                        ElementsAre(ElementsAre("write", plist, "locale", "de"), ElementsAre("read", plist)));
        }
    }
}

TEST_F(SetLocaleTest, MissingDefaultsCountsAsExitCodeMinusOne)
{
    // The program's own tool only: the test program has none beside it, and
    // the one on PATH is never used.
    WriteDefaults(0, 0);
    // Offers the fake through PATH as bait: if it were picked up, the call would succeed and leave
    // a record.
    const ScopedEnvironment path("PATH", m_bin.Path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(Util::BundledDefaultsTool(), fs::path());

    EXPECT_FALSE(Util::SetLocale("de", "B"));

    // Nothing ran, so the output between the two labels is empty.
    EXPECT_TRUE(support::LogContains(m_log, "defaults write output: defaults write exitCode: -1"));
    EXPECT_TRUE(RecordedCalls().empty());
}

// The `defaults` tool that the bundle ships.
class DefaultsToolTest : public ::testing::Test {
protected:
    // Runs the tool without a shell, so an argument such as "two words" needs no quoting.
    support::ProgramResult Defaults(const std::vector<std::string>& args)
    {
        return support::RunProgram(support::BundleProgramDir() / "defaults", args);
    }

    ::Korvel::Test::TempHome m_home;
};

TEST_F(DefaultsToolTest, SetLocaleWritesThroughTheBundledTool)
{
    // Asserted, because the plist below is worth reading only when the write succeeded.
    ASSERT_TRUE(Util::SetLocaleWith(support::BundleProgramDir() / "defaults", "pt-BR", "com.example.B"));

    const fs::path plist = m_home.path() / "Library" / "Preferences" / "com.example.B.plist";
    EXPECT_EQ(Util::OpenPlistDictionary(plist)->GetString("locale"), "pt_BR");
}

TEST_F(DefaultsToolTest, WritesKeepOtherKeysAndReadsPrintThem)
{
    const fs::path plist = m_home.path() / "Library" / "Preferences" / "com.example.C.plist";

    EXPECT_EQ(Defaults({"write", plist.string(), "locale", "de_DE"}).exitCode, 0);
    // A bare name instead of a path must land in the same plist. The checks below find both keys
    // there, so the second write kept the first.
    EXPECT_EQ(Defaults({"write", "com.example.C", "other", "-string", "two words"}).exitCode, 0);

    auto dictionary = Util::OpenPlistDictionary(plist);
    EXPECT_EQ(dictionary->GetString("locale"), "de_DE");
    EXPECT_EQ(dictionary->GetString("other"), "two words");

    const auto all = Defaults({"read", plist.string()});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_THAT(all.output, HasSubstr("locale = de_DE;"));
    // In a full listing a value with a space is quoted; asked for by key, the same value is
    // printed bare with a newline.
    EXPECT_THAT(all.output, HasSubstr("other = \"two words\";"));

    // The path also works without its .plist ending.
    const auto one =
        Defaults({"read", (m_home.path() / "Library/Preferences/com.example.C").string(), std::string("other")});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.output, "two words\n");
}

TEST_F(DefaultsToolTest, ReadingWhatDoesNotExistFails)
{
    const fs::path plist = m_home.path() / "Library" / "Preferences" / "missing.plist";
    EXPECT_EQ(Defaults({"read", plist.string()}).exitCode, 1);

    // Creates the file first, so that the next read fails for the missing key and not for a
    // missing file.
    ASSERT_EQ(Defaults({"write", plist.string(), "a", "1"}).exitCode, 0);
    EXPECT_EQ(Defaults({"read", plist.string(), "b"}).exitCode, 1);

    support::WriteFile(m_home.path() / "Library" / "Preferences" / "broken.plist", "not a plist");
    EXPECT_EQ(Defaults({"read", "broken"}).exitCode, 1);
}

TEST_F(DefaultsToolTest, WrongUsageIsRefused)
{
    // No arguments, an unknown verb, a write without a value and a read without a target. Exit
    // code 2 sets these apart from the 1 of a failed read.
    const std::vector<std::vector<std::string>> cases = {{}, {"delete", "x"}, {"write", "x", "key"}, {"read"}};
    for (const auto& args : cases) {
        EXPECT_EQ(Defaults(args).exitCode, 2);
    }
}

} // namespace
} // namespace Korvel
