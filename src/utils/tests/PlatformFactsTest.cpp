/*
 * Checks the Util functions that describe the machine, read licence texts, measure disc space, run
 * shell commands and open files, on Linux. Fixed answers are compared with literals; answers that
 * depend on the host are compared with a second source, such as /proc/self/exe, uname or
 * fs::space. Where log lines matter, a LogCapture is created before the call, so that the exact
 * wording is checked along with the returned value. Files and a replaced PATH come from scratch
 * objects local to a test, which keeps the tests independent of one another.
 */
#include "utils/PlatformFactsDetail.h"
#include "utils/Utils.h"
#include "utils/linux/SystemReadings.h"

#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace fs = boost::filesystem;
using Test::LogCapture;
using Test::ScopedEnvironment;
using Test::ScratchFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The names are the Mac ones although these tests read /proc: callers get the same values here as
// on macOS, so a change to a Linux name would break them.
TEST(PlatformFacts, KeepTheFixedNames)
{
    EXPECT_EQ(Util::SystemName(), "mac");
    EXPECT_EQ(Util::OSName(), "Mac");
    EXPECT_EQ(Util::OSBits(), "64");
    EXPECT_EQ(Util::OSEdition(), "");
    EXPECT_EQ(Util::getWebView2Version(), "");
}

TEST(PlatformFacts, SystemVersionIsTheOsReleaseVersionPadded)
{
    // The expected parts come from the host's own os-release, so the test holds on any
    // distribution. Parts "22", "04" and "00", for instance, would have to read "22-04-00" with a
    // dash and "220400" with an empty separator.
    const auto parts = Util::Detail::SystemVersionParts(Util::Linux::ReadOsReleaseVersionId("/"));
    EXPECT_EQ(Util::SystemVersion("-"), parts[0] + "-" + parts[1] + "-" + parts[2]);
    EXPECT_EQ(Util::SystemVersion(""), parts[0] + parts[1] + parts[2]);
    EXPECT_EQ(Util::OSVersion(), parts[0]);
}

TEST(PlatformFacts, ExecutablePathIsThisProgramAndIsLogged)
{
    LogCapture log;
    const std::string path = Util::GetExecutablePath();
    // The kernel keeps this link pointing at the running binary, which gives an answer independent
    // of the function under test.
    EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_THAT(log.Lines(), ElementsAre("_NSGetExecutablePath result: \"" + path + "\""));
}

TEST(PlatformFacts, ResourcesSitBesideTheExecutableFolder)
{
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    // Paths are compared element by element, so the ".." has to be left in the result; a
    // normalised path to the same folder would fail.
    EXPECT_EQ(Util::GetResourcesPath(), executable.parent_path() / ".." / "Resources");
}

TEST(PlatformFacts, NoRosettaOffAnArmKernel)
{
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    if (std::string(system.machine) == "aarch64") {
        GTEST_SKIP() << "an aarch64 kernel: the answer depends on this build's architecture";
    }
    // Translation can only be in play on an ARM kernel, so for other machine names the answer has
    // to be false.
    EXPECT_FALSE(Util::isRunningOnRosetta());
}

TEST(ReadEula, GivesTheFileByteForByteWithItsByteOrderMark)
{
    ScratchFolder resources;
    const std::string text = "\xEF\xBB\xBFLicence\r\nLine two \xC3\xA9\n\0tail";
    resources.Write("en-US.txt", std::string(text.data(), text.size()));
    // Nothing may be stripped or converted on the way: the text holds a byte-order mark, a
    // carriage return before a line feed and a two-byte UTF-8 letter.
    EXPECT_EQ(Util::Detail::ReadEulaFrom(resources.Path(), "en-US"), text);
}

TEST(ReadEula, MissingLocaleGivesEmptyTextAndOneLogLineWithThePath)
{
    ScratchFolder resources;
    // An English text is present on purpose: a fallback to another locale would return it instead
    // of the empty string.
    resources.Write("en-US.txt", "English");
    LogCapture log;
    EXPECT_EQ(Util::Detail::ReadEulaFrom(resources.Path(), "de-DE"), "");
    EXPECT_THAT(log.Lines(), ElementsAre("Can't find EULA file '" + (resources.Path() / "de-DE.txt").string() + "'"));
}

TEST(ReadEula, UnreadableFileGivesEmptyTextAndTheOpenLogLine)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    ScratchFolder resources;
    const auto path = resources.Write("de-DE.txt", "Deutsch");
    // With mode 0 the file is still found but cannot be opened, which leads to a different log
    // line than a missing file.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    LogCapture log;
    EXPECT_EQ(Util::Detail::ReadEulaFrom(resources.Path(), "de-DE"), "");
    EXPECT_THAT(log.Lines(), ElementsAre("Unable to open EULA file '" + path.string() + "'"));
}

TEST(ReadEula, ReadsFromTheResourcesFolder)
{
    LogCapture log;
    const std::string locale = "xx-KORVEL-missing";
    EXPECT_EQ(Util::ReadEula(locale), "");
    // Contains rather than ElementsAre, which leaves room for lines logged while the resources
    // folder is worked out.
    EXPECT_THAT(log.Lines(), testing::Contains("Can't find EULA file '" +
                                               (Util::GetResourcesPath() / (locale + ".txt")).string() + "'"));
}

TEST(DiscSpace, IsTheSpaceAnUnprivilegedUserMayUse)
{
    ScratchFolder folder;
    LogCapture log;
    const std::uint64_t available = Util::GetDiscSpaceAvailableBytes(folder.Path());
    EXPECT_NE(available, std::numeric_limits<std::uint64_t>::max());
    // Other programs write meanwhile: the figure is compared within a margin.
    const std::uint64_t expected = fs::space(folder.Path()).available;
    // 64 MiB either way. The margin is added on both sides below and never subtracted, because an
    // unsigned difference would wrap round on a nearly full disc.
    const std::uint64_t margin = 64ull * 1024 * 1024;
    EXPECT_LE(available, expected + margin);
    EXPECT_GE(available + margin, expected);
    // The path stands in two pairs of quotes: the message has its own pair and the path brings
    // another.
    EXPECT_THAT(log.Lines(), ElementsAre("Path \"\"" + folder.Path().string() + "\"\" has " +
                                         std::to_string(available) + " bytes available"));
}

TEST(DiscSpace, FolderNotMadeYetIsMeasuredAtItsNearestExistingParent)
{
    ScratchFolder folder;
    // Three levels are missing, so the search has to climb more than one step before it reaches
    // the scratch folder.
    const fs::path missing = folder.Path() / "not" / "made" / "yet";
    LogCapture log;
    const std::uint64_t available = Util::GetDiscSpaceAvailableBytes(missing);
    EXPECT_NE(available, std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t expected = fs::space(folder.Path()).available;
    const std::uint64_t margin = 64ull * 1024 * 1024;
    EXPECT_LE(available, expected + margin);
    EXPECT_GE(available + margin, expected);
    EXPECT_THAT(log.Lines(), ElementsAre("Path \"" + missing.string() + "\" does not exist yet; measured at \"" +
                                             folder.Path().string() + "\"",
                                         "Path \"\"" + missing.string() + "\"\" has " + std::to_string(available) +
                                             " bytes available"));
}

TEST(DiscSpace, UnreadablePathGivesAllBitsSetAndTwoLogLines)
{
    ScratchFolder folder;
    // A path through a file: it exists in part and can never be made.
    folder.Write("file", "");
    const fs::path unusable = folder.Path() / "file" / "no \"such\" & folder";
    LogCapture log;
    EXPECT_EQ(Util::GetDiscSpaceAvailableBytes(unusable), std::numeric_limits<std::uint64_t>::max());
    // The quoted form of a boost path uses & as its escape character: each inner quote becomes &"
    // and the & itself becomes &&.
    const std::string quoted = "\"" + (folder.Path() / "file" / "no &\"such&\" && folder").string() + "\"";
    // The figure is 2^64 - 1, the failure value, and it is logged like an ordinary result.
    EXPECT_THAT(log.Lines(), ElementsAre("NSFileManager evaluating attributesOfFileSystemForPath failed",
                                         "Path \"" + quoted + "\" has 18446744073709551615 bytes available"));
}

TEST(LaunchCommandWithStdout, GivesAllStandardOutputBytes)
{
    const std::string longLine(1000, 'x');
    // The result is 1001 bytes for the long line and its line feed, then three bytes with a NUL in
    // the middle. The explicit length 3 keeps the expected string from ending at that NUL.
    EXPECT_EQ(Util::LaunchCommandWithStdout("printf '%s\\n' " + longLine + "; printf 'a\\000b'"),
              longLine + "\n" + std::string("a\0b", 3));
}

TEST(LaunchCommandWithStdout, IgnoresStandardErrorAndTheExitStatus)
{
    EXPECT_EQ(Util::LaunchCommandWithStdout("echo out; echo err >&2; exit 3"), "out\n");
    // The shell itself starts and fails to find the command, so the result is empty text and no
    // error reaches the caller.
    EXPECT_EQ(Util::LaunchCommandWithStdout("korvel-no-such-command-here 2>/dev/null"), "");
}

// Puts a fake xdg-open first on PATH for the test's lifetime.
class FakeOpener {
public:
    FakeOpener()
    {
        // Each argument is written in its own brackets to xdg-open.args beside the script: two
        // arguments a and b would give [a][b]. The script gets by without external programs,
        // because PATH holds nothing but this folder.
        const auto script =
            m_folder.Write("bin/xdg-open", "#!/bin/sh\n"
                                           "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.args\"\n");
        // Without the execute permission the search along PATH would not run the script.
        fs::permissions(script, fs::owner_all);
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    std::string Arguments() const { return Test::ReadFile(m_folder.Path() / "bin/xdg-open.args"); }

private:
    ScratchFolder m_folder;
    // Declared after m_folder because it is built from that folder's path; members are destroyed
    // in reverse order, so PATH is dealt with before the folder goes.
    const ScopedEnvironment m_path{"PATH", (m_folder.Path() / "bin").string()};
};

TEST(OpenFileImpl, PassesThePathAsOneArgumentWithoutAShell)
{
    FakeOpener opener;
    // The name has a space, a semicolon, both kinds of quotes, an ampersand and two command
    // substitutions. A single pair of brackets in the record shows that none of them split the
    // argument.
    const fs::path path = "/tmp/a file; echo $(touch /tmp/korvel-pwned) `x` 'q\" &.txt";
    Util::OpenFileImpl(path);
    // It waits for the opener, so its record is complete now.
    EXPECT_EQ(opener.Arguments(), "[" + path.string() + "]");
    // This file would appear only if a shell had expanded the $(...) in the name.
    EXPECT_FALSE(fs::exists("/tmp/korvel-pwned"));
}

TEST(OpenFileImpl, DoesNothingWithoutAnOpener)
{
    ScratchFolder empty;
    // PATH names an empty folder, so no opener can be found, whatever the host has installed.
    const ScopedEnvironment noOpener("PATH", empty.Path().string());
    EXPECT_NO_THROW(Util::OpenFileImpl("/tmp"));
}

} // namespace
} // namespace Korvel
