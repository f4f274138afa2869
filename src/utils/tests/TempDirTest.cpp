#include "utils/TempFolderMarker.h"
#include "utils/Utils.h"

#include "support/ScopedEnvironment.h"

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;

// This environment plus one variable. Boost 1.74's bp::env[...] reads past
// the end of shorter entries while it looks for the name; set() does not.
bp::environment EnvironmentWith(const std::string& name, const std::string& value)
{
    bp::environment environment = boost::this_process::environment();
    environment.set(name, value);
    return environment;
}
using namespace Korvel::Util;

// A new folder below the system's temporary folder.
fs::path MakeRoot()
{
    std::string pattern = (fs::temp_directory_path() / "korvel-utils-tmp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    return pattern;
}

// Points TMPDIR at a fresh folder for one test, so that cleanups never touch
// the folders of other tests or of real installers on this machine.
class TempDirTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        boost::system::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    const fs::path& root() const { return m_root; }

    fs::path MakeFolder(const std::string& name)
    {
        const fs::path folder = m_root / name;
        fs::create_directory(folder);
        return folder;
    }

private:
    const fs::path m_root = MakeRoot();
    const Korvel::Test::ScopedEnvironment m_tmpDir{"TMPDIR", m_root.string()};
};

// Another installer process, holding its per-run folder until told otherwise.
class Holder {
public:
    Holder() : m_child(KORVEL_TEMP_DIR_HOLDER, bp::std_in < m_in, bp::std_out > m_out)
    {
        std::getline(m_out, m_folder);
        std::getline(m_out, m_folderOfSecondThread);
    }
    ~Holder()
    {
        if (m_child.running()) {
            Exit();
        }
    }

    // The folder as the first and the second of two threads, started together, got it.
    const std::string& folder() const { return m_folder; }
    const std::string& folderOfSecondThread() const { return m_folderOfSecondThread; }

    std::string Cleanup()
    {
        m_in << "cleanup" << std::endl;
        std::string answer;
        std::getline(m_out, answer);
        return answer;
    }

    int Exit()
    {
        m_in.pipe().close();
        m_child.wait();
        return m_child.exit_code();
    }

private:
    bp::opstream m_in;
    bp::ipstream m_out;
    bp::child m_child;
    std::string m_folder;
    std::string m_folderOfSecondThread;
};

TEST_F(TempDirTest, CleanupRemovesPrefixedFoldersOnly)
{
    const fs::path exact = MakeFolder("KorvelWebInstaller-");
    const fs::path longer = MakeFolder("KorvelWebInstaller-12345");
    fs::create_directories(longer / "nested" / "deeper");
    std::ofstream(longer / "nested" / "file.bin") << "data";
    const fs::path shorter = MakeFolder("KorvelWebInstalle");
    const fs::path other = MakeFolder("Other-KorvelWebInstaller-1");
    const fs::path file = root() / "KorvelWebInstaller-file";
    std::ofstream(file) << "not a folder";

    CleanupTempDir();

    EXPECT_FALSE(fs::exists(exact));
    EXPECT_FALSE(fs::exists(longer));
    EXPECT_TRUE(fs::is_directory(shorter));
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(TempDirTest, CleanupRemovesLinkButNotItsTarget)
{
    const fs::path target = MakeFolder("elsewhere");
    std::ofstream(target / "keep.txt") << "keep";
    const fs::path link = root() / "KorvelWebInstaller-link";
    fs::create_directory_symlink(target, link);

    CleanupTempDir();

    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_regular_file(target / "keep.txt"));
    EXPECT_FALSE(fs::exists(target / TempFolderMarker::FileName()));
}

TEST_F(TempDirTest, CleanupWithoutTemporaryFolderRaisesNothing)
{
    const Korvel::Test::ScopedEnvironment missing("TMPDIR", (root() / "missing").string());
    EXPECT_NO_THROW(CleanupTempDir());
}

TEST_F(TempDirTest, RunningInstallersFolderSurvivesAnotherRunsCleanup)
{
    const fs::path stale = MakeFolder("KorvelWebInstaller-7");
    Holder running;
    Holder exiting;
    ASSERT_TRUE(fs::is_directory(running.folder()));
    ASSERT_TRUE(fs::is_directory(exiting.folder()));
    ASSERT_NE(running.folder(), exiting.folder());

    EXPECT_EQ(exiting.Cleanup(), "cleaned");

    EXPECT_TRUE(fs::is_directory(running.folder())) << "a live installer's folder was removed";
    EXPECT_FALSE(fs::exists(exiting.folder())) << "a run removes its own folder";
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(exiting.Exit(), 0);

    // Once its installer has ended, the folder is stale and goes too.
    EXPECT_EQ(running.Exit(), 0);
    CleanupTempDir();
    EXPECT_FALSE(fs::exists(running.folder()));
}

// Runs in a fresh process: the folder is cached for the life of a process.
TEST_F(TempDirTest, TwoThreadsGetTheSameNewPrivateFolder)
{
    Holder run;
    const fs::path folder = run.folder();
    EXPECT_EQ(run.folderOfSecondThread(), run.folder());
    EXPECT_EQ(folder.parent_path(), root());
    EXPECT_TRUE(fs::is_directory(folder));
    const std::string name = folder.filename().string();
    EXPECT_TRUE(StartsWith(name, "KorvelWebInstaller-"));
    EXPECT_GT(name.size(), 19u);
    EXPECT_EQ(name.find_first_not_of("0123456789", 19), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder is private to its user";
    EXPECT_EQ(run.Exit(), 0);
}

TEST_F(TempDirTest, MissingSystemTemporaryFolderFailsTheRun)
{
    bp::ipstream errors;
    const int code = bp::system(KORVEL_TEMP_DIR_HOLDER, EnvironmentWith("TMPDIR", (root() / "missing").string()),
                                bp::std_in < bp::null, bp::std_out > bp::null, bp::std_err > errors);
    EXPECT_EQ(code, 1);
    std::string message;
    std::getline(errors, message);
    EXPECT_NE(message.find("temp_directory_path"), std::string::npos) << message;
}

TEST_F(TempDirTest, CreateTempPathNamesFreshPathWithoutCreatingIt)
{
    const fs::path dir = MakeFolder("work");
    struct Case {
        const char* extension;
        const char* suffix;
        const char* ending;
    };
    for (const Case& c : {Case{"ini", "", ".ini"}, Case{".png", "_x", "_x.png"}, Case{"", "_y", "_y"}}) {
        SCOPED_TRACE(c.ending);
        const fs::path path = CreateTempPath(dir, c.extension, c.suffix);
        EXPECT_EQ(path.parent_path(), dir);
        const std::string name = path.filename().string();
        ASSERT_GT(name.size(), std::string(c.ending).size());
        EXPECT_EQ(name.substr(name.size() - std::string(c.ending).size()), c.ending);
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TempDirTest, MarkerIsNeverAdoptedAndBlocksOtherLockers)
{
    const fs::path folder = MakeFolder("KorvelWebInstaller-1");
    TempFolderMarker owner;
    ASSERT_TRUE(owner.CreateAndLock(folder));
    EXPECT_TRUE(owner.Owns(folder));

    TempFolderMarker latecomer;
    EXPECT_FALSE(latecomer.CreateAndLock(folder)) << "an existing marker means the folder is taken";
    EXPECT_EQ(latecomer.TryLock(folder), TempFolderMarker::Probe::HeldByOther);
    EXPECT_FALSE(latecomer.Owns(folder));

    owner.Release();
    EXPECT_EQ(latecomer.TryLock(folder), TempFolderMarker::Probe::Locked);
    EXPECT_TRUE(latecomer.Owns(folder));
}

TEST_F(TempDirTest, MarkerOfMissingFolderIsNotMade)
{
    TempFolderMarker marker;
    EXPECT_FALSE(marker.CreateAndLock(root() / "gone"));
    EXPECT_EQ(marker.TryLock(root() / "gone"), TempFolderMarker::Probe::Unusable);
    EXPECT_FALSE(fs::exists(root() / "gone"));
}

} // namespace
