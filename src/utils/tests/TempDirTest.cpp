/*
 * These tests run the temporary-folder functions against real folders, links and processes. The
 * fixture gives each test its own root and points TMPDIR at it before the body starts, so calls
 * made here and in helper processes resolve to that root. Cleanup tests plant entries, call
 * CleanupTempDir and then check which paths are left. A run's own folder is only ever requested in
 * a helper process driven through Holder, because a process keeps its folder once it has one. The
 * marker tests put two marker objects on one folder to play two competing installers.
 */
#include "Vek/OS/UniqueFd.h"
#include "utils/TempFolderMarker.h"
#include "utils/Utils.h"

#include "support/ScopedEnvironment.h"

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;

// This environment plus one variable. Boost 1.74's bp::env[...] reads past
// the end of shorter entries while it looks for the name; set() does not.
bp::environment EnvironmentWith(const std::string& name, const std::string& value)
{
    bp::environment environment = boost::this_process::environment();
    // The change goes into a copy, so this process keeps the TMPDIR that the fixture set.
    environment.set(name, value);
    return environment;
}
using namespace Korvel::Util;

// A new folder below the system's temporary folder.
fs::path MakeRoot()
{
    // mkdtemp overwrites the six X characters in place, so the text must be a writable string;
    // afterwards pattern holds the name of the folder actually made and can be returned as it is.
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
        // The error_code overload keeps a failed removal from throwing, so leftovers cannot turn a
        // passed test into a failed one.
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
    // Must stay declared before m_tmpDir: members are initialised in this order, so MakeRoot still
    // sees the system's temporary folder and m_tmpDir can use the finished path.
    const fs::path m_root = MakeRoot();
    const Korvel::Test::ScopedEnvironment m_tmpDir{"TMPDIR", m_root.string()};
};

// Another installer process, holding its per-run folder until told otherwise.
class Holder {
public:
    // The child inherits this process's environment, including the fixture's TMPDIR, so the
    // folders it makes land below root().
    Holder() : m_child(KORVEL_TEMP_DIR_HOLDER, bp::std_in<m_in, bp::std_out> m_out)
    {
        // Reading both answers blocks until the helper has printed them, so once a Holder is
        // constructed its folder has already been handed to both threads.
        std::getline(m_out, m_folder);
        std::getline(m_out, m_folderOfSecondThread);
    }
    ~Holder()
    {
        // A test that has called Exit itself leaves nothing to do here; a test left early by a
        // failed ASSERT still gets its helper ended.
        if (m_child.running()) {
            Exit();
        }
    }

    // The folder as the first and the second of two threads, started together, got it.
    const std::string& folder() const { return m_folder; }
    const std::string& folderOfSecondThread() const { return m_folderOfSecondThread; }

    std::string Cleanup()
    {
        // std::endl also flushes. Without that the command could stay in the buffer while the
        // getline below waits for an answer that never comes. The helper answers after
        // CleanupTempDir has returned, so the caller sees the finished result.
        m_in << "cleanup" << std::endl;
        std::string answer;
        std::getline(m_out, answer);
        return answer;
    }

    int Exit()
    {
        // Closing the pipe ends the helper's read loop, which lets it return 0. Waiting first
        // would block for good, and the exit code is known only after the wait.
        m_in.pipe().close();
        m_child.wait();
        return m_child.exit_code();
    }

private:
    // Both streams come before m_child because the child's launch connects to them, and members
    // are initialised in declaration order.
    bp::opstream m_in;
    bp::ipstream m_out;
    bp::child m_child;
    std::string m_folder;
    std::string m_folderOfSecondThread;
};

TEST_F(TempDirTest, CleanupRemovesPrefixedFoldersOnly)
{
    // The names probe the prefix test from several sides: the bare prefix with nothing after the
    // dash still counts, a name that stops before the final "r-" does not, nor does one with the
    // prefix further in. A regular file with a matching name stays, since only folders are meant.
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

    // symlink_status looks at the link itself. Plain exists() follows it, so a link left dangling
    // by a deleted target would wrongly pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_regular_file(target / "keep.txt"));
    // A marker file here would show that the cleanup had tried to lock the target through the
    // link.
    EXPECT_FALSE(fs::exists(target / TempFolderMarker::FileName()));
}

// Swaps a folder for a link to another folder as soon as a cleanup opens it or
// removes something inside it: what another process may do while a cleanup
// empties the folder. The swap is one atomic exchange with a link made
// beforehand (beside the temporary folder's entries, so that no cleanup meets
// it), so the folder's name is never missing.
class FolderSwapper {
public:
    // The watch is in place before the constructor returns, and the kernel queues events on the
    // descriptor, so a cleanup started afterwards is noticed even if the thread gets going late.
    // The thread starts last because it uses the other members.
    FolderSwapper(fs::path folder, const fs::path& linkTarget, fs::path spareName)
        : m_folder(std::move(folder)), m_link(std::move(spareName)), m_events(::inotify_init1(IN_CLOEXEC))
    {
        fs::create_directory_symlink(linkTarget, m_link);
        if (!m_events || ::inotify_add_watch(m_events.get(), m_folder.c_str(), IN_OPEN | IN_DELETE) < 0) {
            throw std::runtime_error("cannot watch " + m_folder.string());
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~FolderSwapper()
    {
        // The thread must be joined, as destroying a joinable std::thread ends the program. It
        // sees the flag within about 10 ms, the poll timeout in Run.
        m_stop = true;
        m_thread.join();
    }
    // The thread holds this object's address, so the object may be neither copied nor moved;
    // Planted therefore keeps it behind a pointer.
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

private:
    void Run()
    {
        pollfd events{m_events.get(), POLLIN, 0};
        while (!m_stop) {
            // The event is never read from the descriptor: its arrival is enough, and the thread
            // ends after one exchange. From then on m_folder names the link and m_link names the
            // real folder.
            if (::poll(&events, 1, 10) == 1) {
                ::renameat2(AT_FDCWD, m_folder.c_str(), AT_FDCWD, m_link.c_str(), RENAME_EXCHANGE);
                return;
            }
        }
    }

    const fs::path m_folder;
    const fs::path m_link;
    const UniqueFd m_events;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What a case planted in the temporary folder, and what the cleanup must do with it.
struct Planted {
    std::vector<fs::path> gone;
    std::vector<fs::path> kept;
    std::unique_ptr<FolderSwapper> swapper; // runs during the cleanup
};

struct PlantCase {
    const char* name;
    // Giving files to another user needs root, so such a case is skipped for ordinary users.
    bool needsRoot;
    // Builds the case below root. Where it returns a swapper, the watch is already active, so the
    // cleanup has to be the next thing to touch the folder.
    std::function<Planted(const fs::path& root)> plant;
};

// A folder outside every run's folder, with files that must all survive.
std::vector<fs::path> MakeVictim(const fs::path& folder, int files)
{
    // The folder itself is the first path returned, so 3 files give 4 paths to check.
    fs::create_directories(folder);
    std::vector<fs::path> paths = {folder};
    for (int i = 0; i < files; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        std::ofstream(paths.back()) << "keep";
    }
    return paths;
}

// Gives a tree to another user, as a folder planted by another account would be.
void GiveToNobody(const fs::path& tree)
{
    constexpr uid_t kNobody = 65534;
    // lchown changes a link itself, not what it points to. The iterator does not visit the top
    // folder, which is why that gets its own call below. A failed ASSERT leaves only this
    // function, but the test still counts as failed.
    for (fs::recursive_directory_iterator it(tree), end; it != end; ++it) {
        ASSERT_EQ(::lchown(it->path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
}

TEST_F(TempDirTest, CleanupRemovesOnlyThisUsersFoldersAndNeverFollowsALink)
{
    // Enough files that the swap can land while the folder is still being emptied. The victim gets
    // the same count and the same names, f0 to f1999, so a cleanup that looked up the path again
    // after the swap would delete victim files and be caught.
    constexpr int kSwappedFiles = 2000;
    const PlantCase cases[] = {
        {"our own stale folder", false,
         [](const fs::path& root) {
             const fs::path stale = root / "KorvelWebInstaller-11";
             fs::create_directories(stale / "a" / "b");
             std::ofstream(stale / "a" / "b" / "image.png") << "png";
             std::ofstream(stale / "config.ini") << "ini";
             return Planted{{stale}, {}, nullptr};
         }},
        {"another user's folder", true,
         [](const fs::path& root) {
             const fs::path planted = root / "KorvelWebInstaller-22";
             fs::create_directories(planted / "inner");
             std::ofstream(planted / "inner" / "theirs.txt") << "theirs";
             GiveToNobody(planted);
             return Planted{{}, {planted, planted / "inner" / "theirs.txt"}, nullptr};
         }},
        {"a link deep inside our own stale folder", false,
         [](const fs::path& root) {
             const fs::path stale = root / "KorvelWebInstaller-33";
             fs::create_directories(stale / "a" / "b");
             // Links to a folder and to a single file sit at different depths: the whole stale
             // tree must go, while the victim folder and its three files stay.
             Planted planted{{stale}, MakeVictim(root / "victim", 3), nullptr};
             fs::create_directory_symlink(root / "victim", stale / "a" / "b" / "to-folder");
             fs::create_symlink(root / "victim" / "f0", stale / "a" / "to-file");
             return planted;
         }},
        {"a folder swapped for a link while it is emptied", false,
         [](const fs::path& root) {
             const fs::path stale = root / "KorvelWebInstaller-44";
             const fs::path sub = stale / "sub";
             fs::create_directories(sub);
             for (int i = 0; i < kSwappedFiles; ++i) {
                 std::ofstream(sub / ("f" + std::to_string(i))) << "ours";
             }
             // The stale folder itself stays, holding the link.
             return Planted{{},
                            MakeVictim(root / "victim", kSwappedFiles),
                            std::make_unique<FolderSwapper>(sub, root / "victim", root / "spare")};
         }},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << std::endl;
            continue;
        }
        Planted planted = c.plant(root());
        CleanupTempDir();
        // Joins the swapper's thread, so no exchange can happen during the checks or while the
        // root is cleared.
        planted.swapper.reset();
        for (const fs::path& path : planted.gone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        }
        // Counting gives one failure message; with 2001 kept paths in the swap case, a check per
        // path could flood the output.
        int missing = 0;
        for (const fs::path& path : planted.kept) {
            missing += fs::exists(fs::symlink_status(path)) ? 0 : 1;
        }
        EXPECT_EQ(missing, 0) << "of " << planted.kept.size() << " entries that are not the cleanup's";
        // The listing is finished before anything is removed, so deletion cannot disturb the
        // iteration. Each case then starts in an empty root, which matters because two of them
        // create "victim".
        const std::vector<fs::path> left(fs::directory_iterator(root()), fs::directory_iterator{});
        for (const fs::path& path : left) {
            fs::remove_all(path);
        }
    }
}

TEST_F(TempDirTest, CleanupWithoutTemporaryFolderRaisesNothing)
{
    // Overrides the fixture's TMPDIR with a name that does not exist. Cleanup has to tolerate
    // this, while asking for a folder under the same condition fails the run.
    const Korvel::Test::ScopedEnvironment missing("TMPDIR", (root() / "missing").string());
    EXPECT_NO_THROW(CleanupTempDir());
}

TEST_F(TempDirTest, RunningInstallersFolderSurvivesAnotherRunsCleanup)
{
    const fs::path stale = MakeFolder("KorvelWebInstaller-7");
    Holder running;
    Holder exiting;
    // These are ASSERTs because the later checks would prove nothing if the two runs lacked
    // folders or shared one.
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
    // The prefix is 19 characters long, so a greater size means at least one digit follows, and
    // the search from index 19 demands digits up to the end: "KorvelWebInstaller-12345" has 24
    // characters, digits at 19 to 23.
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
    // The helper reads from a null input, so if it did get a folder it would end at once with 0
    // instead of hanging; code 1 can only come from its exception branch.
    const int code = bp::system(KORVEL_TEMP_DIR_HOLDER, EnvironmentWith("TMPDIR", (root() / "missing").string()),
                                bp::std_in<bp::null, bp::std_out> bp::null, bp::std_err > errors);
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
    // The rows show that a missing dot is added, an existing one is not doubled, an empty
    // extension adds none, and the suffix stands before the extension.
    for (const Case& c : {Case{"ini", "", ".ini"}, Case{".png", "_x", "_x.png"}, Case{"", "_y", "_y"}}) {
        SCOPED_TRACE(c.ending);
        const fs::path path = CreateTempPath(dir, c.extension, c.suffix);
        EXPECT_EQ(path.parent_path(), dir);
        const std::string name = path.filename().string();
        // Requires a generated part in front of the ending, and keeps the subtraction below from
        // wrapping around.
        ASSERT_GT(name.size(), std::string(c.ending).size());
        EXPECT_EQ(name.substr(name.size() - std::string(c.ending).size()), c.ending);
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TempDirTest, MarkerIsNeverAdoptedAndBlocksOtherLockers)
{
    const fs::path folder = MakeFolder("KorvelWebInstaller-1");
    // Both markers live in one process, so the lock has to tell owners apart by marker object, not
    // merely by process.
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
    // A missing folder must be reported as Unusable, distinct from HeldByOther, which means that
    // someone else has the lock.
    EXPECT_EQ(marker.TryLock(root() / "gone"), TempFolderMarker::Probe::Unusable);
    EXPECT_FALSE(fs::exists(root() / "gone"));
}

} // namespace
