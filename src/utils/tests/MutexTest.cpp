/*
 * Checks the named lock that keeps two installers of one user apart, down to the files that carry
 * it in the runtime folder and the state folder. Locks must hold between processes, so LockHolder
 * starts this test program again as a child, which takes the lock and answers over a pipe.
 * Environment variables choose the folders, and the fixtures point them at scratch folders before
 * a lock is made. Parameterised tests then run through sessions and folder states: a shared usable
 * place must keep the second installer out, while unusable places must not stop a lone one.
 */
#include "utils/linux/Mutex.h"
#include "Vek/OS/UniqueFd.h"
#include "utils/UserFiles.h"
#include "utils/Utils.h"

#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedUmask.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;
using Test::LogCapture;
using Test::ScopedEnvironment;
using Test::ScopedUmask;
using Test::ScratchFolder;

// Carries the lock's name to the child and also marks it as the child: without the variable the
// holder test skips itself in an ordinary run.
constexpr char kHolderVariable[] = "KORVEL_TEST_LOCK_HOLDER";
// The child's output also carries gtest's own lines, so the parent compares whole lines with these
// two answers.
constexpr char kHeld[] = "KORVEL-LOCK-HELD";
constexpr char kBusy[] = "KORVEL-LOCK-BUSY";
// Generous: the machine may be loaded.
constexpr unsigned int kLongWaitMs = 60000;

// Variables set (or, without a value, unset) for a process.
using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This environment with the changes. Boost 1.74's bp::env[...] reads past
// the end of shorter entries while it looks for the name; set() and erase()
// do not.
bp::environment EnvironmentWith(const Variables& changes)
{
    // A copy: the changes reach the child that is given it, not this process.
    bp::environment environment = boost::this_process::environment();
    for (const auto& [name, value] : changes) {
        // An empty string still sets the variable; only a missing value removes it.
        if (value) {
            environment.set(name, *value);
        } else {
            environment.erase(name);
        }
    }
    return environment;
}

// The body of the child process that the tests below start: it takes the lock
// named by kHolderVariable, says so, and keeps it until its input ends.
TEST(NamedLockHolder, HoldsTheLockUntilItsInputEnds)
{
    const char* name = std::getenv(kHolderVariable);
    if (name == nullptr) {
        GTEST_SKIP() << "runs only as the child process of the named-lock tests";
    }
    const auto lock = Util::CreateMutexInstance(name);
    // A zero wait lets the child answer at once when the lock is taken, instead of keeping the
    // parent waiting in Took.
    if (!lock->TryLock(0)) {
        std::cout << kBusy << std::endl;
        return;
    }
    // std::endl flushes, so the answer is in the pipe before the child starts to wait.
    std::cout << kHeld << std::endl;
    std::string line;
    // The parent writes nothing. This read ends when the parent closes its end of the pipe or
    // dies, and the lock goes with the object at the end of the test.
    std::getline(std::cin, line);
}

// Another process of this test program holding a named lock, in this
// process's environment with the changes.
class LockHolder {
public:
    // /proc/self/exe leads to the running test program, and the filter limits the child to the
    // holder test. The lock's name is appended after the caller's changes, so it is applied last.
    explicit LockHolder(const std::string& name, Variables changes = {})
        : m_child(fs::read_symlink("/proc/self/exe"), "--gtest_filter=NamedLockHolder.*",
                  EnvironmentWith(With(std::move(changes), kHolderVariable, name)), bp::std_out > m_output,
                  bp::std_in < m_input)
    {}
    ~LockHolder()
    {
        // The input must be closed before the wait: the child reads until its input ends, and
        // waiting first would block for good.
        Release();
        if (m_child.joinable()) {
            m_child.wait();
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // True once the child holds the lock; false when it found the lock taken.
    bool Took()
    {
        // Blocks until the child answers or its output ends; gtest's lines in between are passed
        // over.
        for (std::string line; std::getline(m_output, line);) {
            if (line == kHeld) {
                return true;
            }
            if (line == kBusy) {
                return false;
            }
        }
        // A child that dies early gives neither answer. The failure is recorded here because the
        // false returned below would otherwise satisfy a test that expects the lock to be taken.
        ADD_FAILURE() << "the lock holder ended without an answer";
        return false;
    }

    // Lets the child end; the lock goes when it does.
    void Release()
    {
        // A test may call Release itself and the destructor calls it again, so the pipe is closed
        // only if it is still open.
        if (m_input.pipe().is_open()) {
            m_input.pipe().close();
        }
    }

    void Kill()
    {
        // The child gets no chance to run destructors, so only the kernel's closing of its files
        // can free the lock.
        std::error_code ignored;
        m_child.terminate(ignored);
    }

private:
    static Variables With(Variables changes, const std::string& name, const std::string& value)
    {
        changes.emplace_back(name, value);
        return changes;
    }

    // Both streams are declared before the child because members are built in this order and
    // starting the child needs the two pipes.
    bp::ipstream m_output;
    bp::opstream m_input;
    bp::child m_child;
};

// gtest builds a new fixture for each test, so every test starts with its own folders. The
// variables are declared after the folders whose paths they take, and are destroyed before them.
class NamedLock : public ::testing::Test {
protected:
    // The runtime folder counts only when it is this user's alone, so it is given mode 0700 before
    // a lock is made.
    NamedLock() { fs::permissions(m_runtime.Path(), fs::owner_all); }

    const std::string m_name = "com.korvel.zentaro.installer";
    ScratchFolder m_runtime;
    ScratchFolder m_state;
    const ScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", m_runtime.Path().string()};
    const ScopedEnvironment m_stateHome{"XDG_STATE_HOME", m_state.Path().string()};
};

TEST_F(NamedLock, IsRefusedWhileAnotherProcessHoldsIt)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_FALSE(lock->TryLock(0));
    EXPECT_FALSE(lock->TryLock(100));
    // Another name means another file, so the child's lock does not stand in its way.
    const auto otherName = Util::CreateMutexInstance("com.korvel.other");
    EXPECT_TRUE(otherName->TryLock(0));
}

TEST_F(NamedLock, TryLockWaitsUntilTheHolderLetsGo)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    holder.Release();
    // Release only closes the pipe; the child still needs time to end. The call may therefore
    // start while the lock is held, and waits up to 60 seconds.
    EXPECT_TRUE(lock->TryLock(kLongWaitMs));
}

TEST_F(NamedLock, LockBlocksUntilTheHolderLetsGo)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    holder.Release();
    // Lock takes no time limit: if the child's lock were not freed, the test would hang here
    // rather than fail.
    EXPECT_TRUE(lock->Lock());
}

TEST_F(NamedLock, IsFreedWhenItsHolderIsKilled)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    holder.Kill();
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_TRUE(lock->TryLock(kLongWaitMs));
}

TEST_F(NamedLock, HeldHereRefusesAnotherProcessUntilDestroyed)
{
    auto lock = Util::CreateMutexInstance(m_name.c_str());
    ASSERT_TRUE(lock->TryLock(0));
    {
        // The scope ends this child before the lock is destroyed, so the second child below starts
        // afresh.
        LockHolder holder(m_name);
        EXPECT_FALSE(holder.Took());
    }
    // Destroying the object must free the lock even though Unlock was not called.
    lock.reset();
    LockHolder holder(m_name);
    EXPECT_TRUE(holder.Took());
}

TEST_F(NamedLock, UnlockLetsAnotherTakeIt)
{
    const auto first = Util::CreateMutexInstance(m_name.c_str());
    // Two objects in one process compete just as two processes do, so the handover needs no child
    // here.
    const auto second = Util::CreateMutexInstance(m_name.c_str());
    ASSERT_TRUE(first->Lock());
    EXPECT_FALSE(second->TryLock(0));
    first->Unlock();
    EXPECT_TRUE(second->TryLock(0));
    // After Unlock the first object has no claim left: the second one holds the lock now and keeps
    // it out.
    EXPECT_FALSE(first->TryLock(0));
}

TEST_F(NamedLock, LivesInTheStateAndRuntimeFoldersUnderAnEscapedNameWithTheUserId)
{
    const auto lock = Util::CreateMutexInstance("../a b/%c");
    ASSERT_TRUE(lock->TryLock(0));
    // Letters and dots stay, "/" becomes %2F, the space %20 and "%" itself %25. No separator is
    // left, so a name that starts with "../" cannot lead out of the folder.
    const std::string fileName = "..%2Fa%20b%2F%25c." + std::to_string(::geteuid()) + ".lock";
    for (const fs::path& folder : {m_runtime.Path(), m_state.Path() / "korvel"}) {
        SCOPED_TRACE(folder);
        // lstat does not follow links, so a link in place of the file would show by its mode,
        // which must be 0600 without any special bits.
        struct stat info {};
        ASSERT_EQ(::lstat((folder / fileName).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Exactly one entry: the lock leaves no helper file beside its own.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

TEST_F(NamedLock, FileReachedThroughBothFoldersCountsOnce)
{
    const fs::path lockFolder = m_state.Path() / "korvel";
    fs::create_directory(lockFolder);
    fs::permissions(lockFolder, fs::owner_all);
    // Both places now name the same file. Opened and locked a second time through the other path,
    // it would be refused because of the first lock, and the process would keep itself out.
    m_runtimeDir.Set(lockFolder.string());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_TRUE(lock->TryLock(0)) << "the one file kept this process out";
    LockHolder holder(m_name);
    EXPECT_FALSE(holder.Took());
}

// Without a runtime folder (sudo, su, cron) the lock lives in the user's
// state folder, in a folder of the user's alone; never in the shared
// temporary folder, where another user could make the file first.
class StateFolderLock : public ::testing::Test {
protected:
    fs::path LockFolder() const { return m_state.Path() / "korvel"; }
    fs::path OwnFile() const { return LockFolder() / Util::Mutex::LockFileName(m_name, ::geteuid()); }
    // Where the lock lived before: the temporary folder that every user shares.
    fs::path SharedFile() const { return m_shared.Path() / Util::Mutex::LockFileName(m_name, ::geteuid()); }

    // What another local user could make under the lock file's name.
    struct Plant {
        const char* name;
        // Set for a plant that is given to another user, since only root may do that.
        bool needsRoot;
        std::function<void(const fs::path&)> make;
    };
    // A link (to `linkTarget`), a FIFO, a folder and another user's file.
    static std::vector<Plant> Plants(const fs::path& linkTarget)
    {
        // The target is captured by value because the functions run after this one has returned. A
        // link to a missing target shows whether it was followed, since opening it for creation
        // would make the target. A FIFO opened for reading in blocking mode would wait for a
        // writer.
        return {
            {"a link", false, [linkTarget](const fs::path& file) { fs::create_symlink(linkTarget, file); }},
            {"a FIFO", false, [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); }},
            {"a folder", false, [](const fs::path& file) { fs::create_directory(file); }},
            {"another user's file", true,
             [](const fs::path& file) {
                 std::ofstream(file.string()) << "";
                 ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             }},
        };
    }
    // Makes each plant at `file` in turn, runs `check` while it is there and
    // removes it again; a plant that needs root is skipped without root.
    static void WithEachPlant(const std::vector<Plant>& plants, const fs::path& file,
                              const std::function<void()>& check)
    {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(plant.name);
            if (plant.needsRoot && ::geteuid() != 0) {
                std::cout << "skipped without root: " << plant.name << std::endl;
                continue;
            }
            plant.make(file);
            check();
            // remove_all also takes the folder plant, and of a link it removes the link itself,
            // not its target.
            fs::remove_all(file);
        }
    }

    const std::string m_name = "com.korvel.zentaro.installer";
    ScratchFolder m_shared;
    ScratchFolder m_state;
    const ScopedEnvironment m_noRuntimeDir{"XDG_RUNTIME_DIR", std::nullopt};
    // The temporary folder is a scratch folder of the test's own, which lets the tests plant files
    // there and see whether anything was put into it.
    const ScopedEnvironment m_tmpDir{"TMPDIR", m_shared.Path().string()};
    const ScopedEnvironment m_stateHome{"XDG_STATE_HOME", m_state.Path().string()};
};

TEST_F(StateFolderLock, AnotherAccountsLockOfTheNameDoesNotCount)
{
    // What any account could make and hold: the file under the name alone.
    const fs::path shared = m_shared.Path() / (m_name + ".lock");
    // This name lacks the user id that LockFileName adds, so it differs from the file the lock
    // uses.
    const Util::UniqueFd held(::open(shared.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held);
    // The lock belongs to this open file, so an installer that used the same file would be refused
    // even though one process holds both.
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    if (::geteuid() == 0) {
        // Giving the file away after it was opened and locked leaves the descriptor and its lock
        // in force.
        ASSERT_EQ(::fchown(held.get(), 65534, 65534), 0);
    }

    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_TRUE(lock->TryLock(0));
    EXPECT_TRUE(fs::is_regular_file(OwnFile()));
}

TEST_F(StateFolderLock, WhatOthersPlantInTheTemporaryFolderDoesNotCount)
{
    // Anything another local user can make under this user's lock name in the
    // shared folder: the lock is taken all the same, in the user's own folder.
    ScratchFolder elsewhere;
    // Lives outside the functions below, so that the planted file stays locked from its making
    // until the check is over.
    Util::UniqueFd held;
    std::vector<Plant> plants = Plants(elsewhere.Path() / "target");
    plants.insert(plants.begin(), {"a held file", false, [&](const fs::path& file) {
                                       held.reset(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
                                       ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
                                   }});
    WithEachPlant(plants, SharedFile(), [&] {
        {
            // The inner scope frees this lock before the next plant. Every turn uses the same
            // name, so a lock still held would refuse the next TryLock(0).
            const auto lock = Util::CreateMutexInstance(m_name.c_str());
            EXPECT_TRUE(lock->TryLock(0)) << "a planted file reports a running installation";
            EXPECT_TRUE(fs::is_regular_file(OwnFile()));
        }
        // Lets go of the first plant's file; for the later plants there is nothing to close.
        held.reset();
    });
}

TEST_F(StateFolderLock, FolderIsMadeTheUsersAloneNeverALinkAndClosedWhenLeftOpen)
{
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    ASSERT_TRUE(lock->TryLock(0));
    struct stat info {};
    ASSERT_EQ(::lstat(LockFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // A link in its place is never followed: the folder is skipped, and with
    // no other place the lock keeps no one out.
    ScratchFolder elsewhere;
    // The first lock still has its file open, and removing the folder takes away only the name.
    // The steps below use another lock name and do not meet it.
    fs::remove_all(LockFolder());
    fs::create_symlink(elsewhere.Path(), LockFolder());
    {
        const auto other = Util::CreateMutexInstance("com.korvel.other");
        EXPECT_TRUE(other->TryLock(0));
        EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "the link was followed";
        EXPECT_TRUE(fs::is_symlink(LockFolder()));
    }

    // This user's folder that an older run left open to others is closed
    // again, and holds the lock.
    fs::remove(LockFolder());
    fs::create_directory(LockFolder());
    // Set separately because the umask would cut the mode of a newly made folder; here it must
    // really be 0777.
    fs::permissions(LockFolder(), fs::owner_all | fs::group_all | fs::others_all);
    const auto other = Util::CreateMutexInstance("com.korvel.other");
    ASSERT_TRUE(other->TryLock(0));
    ASSERT_EQ(::lstat(LockFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // TryLock also succeeds when no place is usable. Only this refusal of a second object shows
    // that the folder was accepted and its file locked.
    EXPECT_FALSE(Util::CreateMutexInstance("com.korvel.other")->TryLock(0));
}

TEST_F(StateFolderLock, PlantedFileIsNeverUsed)
{
    ScratchFolder elsewhere;
    const fs::path target = elsewhere.Path() / "target";
    // The folder is made beforehand with mode 0700, so that only the planted file can be the
    // reason for passing the place over.
    fs::create_directories(LockFolder());
    fs::permissions(LockFolder(), fs::owner_all);
    WithEachPlant(Plants(target), OwnFile(), [&] {
        // Skipped, not taken for another installer's.
        const auto lock = Util::CreateMutexInstance(m_name.c_str());
        // The runtime folder is unset and the only file in the state folder is unusable, so the
        // lock goes on without a place.
        EXPECT_TRUE(lock->TryLock(0));
        EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    });
}

TEST_F(StateFolderLock, WithoutAnyFolderOfTheUsersTheLockKeepsNoOneOut)
{
    // XDG_STATE_HOME names the state folder and HOME gives its default, so both must go to leave
    // no place.
    const ScopedEnvironment noStateHome("XDG_STATE_HOME", std::nullopt);
    const ScopedEnvironment noHome("HOME", std::nullopt);
    LogCapture log;

    const auto first = Util::CreateMutexInstance(m_name.c_str());
    const auto second = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_TRUE(first->TryLock(0));
    // Both succeed: a lock without a file cannot refuse anyone, and the log has to say so.
    EXPECT_TRUE(second->TryLock(0));

    EXPECT_TRUE(fs::is_empty(m_shared.Path())) << "nothing in the shared folder";
    const auto lines = log.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("another installer of this user is not kept out") != std::string::npos;
                           }),
              lines.end());
}

// The runtime folder is the session's: the lock uses it as it is, only when
// it is this user's alone, and never makes nor changes it. The state folder's
// lock is taken whatever the runtime folder is.
TEST(RuntimeFolderLock, IsTakenOnlyInAFolderOfThisUsersAloneThatItNeverChanges)
{
    ScratchFolder state;
    const ScopedEnvironment stateHome("XDG_STATE_HOME", state.Path().string());
    ScratchFolder runtime;
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    const std::string fileName = Util::Mutex::LockFileName("n", ::geteuid());
    const fs::path link = state.Path() / "link";
    fs::create_symlink(runtime.Path(), link);

    struct Case {
        const char* name;
        bool needsRoot;
        std::string runtimeDir;
        std::function<void()> make;
        // Whether the lock file is expected in the runtime folder; the one in the state folder is
        // expected in every case.
        bool used;
    };
    // The cases run in this order on one runtime folder. The link with a trailing separator
    // changes nothing itself and relies on the private mode set by the case before it. It is
    // listed apart because a path ending in a separator resolves to the folder behind the link, so
    // that even lstat does not show the link.
    const Case cases[] = {
        {"private", false, runtime.Path().string(), [&] { fs::permissions(runtime.Path(), fs::owner_all); }, true},
        {"others may write to it", false, runtime.Path().string(),
         [&] { fs::permissions(runtime.Path(), fs::owner_all | fs::others_all); }, false},
        {"another user's", true, runtime.Path().string(),
         [&] {
             fs::permissions(runtime.Path(), fs::owner_all);
             ASSERT_EQ(::chown(runtime.Path().c_str(), 65534, 65534), 0);
         },
         false},
        {"a link to a private folder", false, link.string(), [&] { fs::permissions(runtime.Path(), fs::owner_all); },
         false},
        {"a link with a trailing separator", false, link.string() + "/", [] {}, false},
        {"missing", false, (runtime.Path() / "missing").string(), [] {}, false},
        {"relative", false, "relative", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << std::endl;
            continue;
        }
        c.make();
        runtimeDir.Set(c.runtimeDir);
        // Taken after the case has set up the folder and before a lock exists, so a difference in
        // mode or owner later can only come from the lock.
        struct stat before {};
        ASSERT_EQ(::stat(runtime.Path().c_str(), &before), 0);
        {
            const auto lock = Util::CreateMutexInstance("n");
            EXPECT_TRUE(lock->TryLock(0));
            EXPECT_EQ(fs::exists(runtime.Path() / fileName), c.used);
            EXPECT_TRUE(fs::is_regular_file(state.Path() / "korvel" / fileName));
            // A runtime folder that does not exist must not be made, unlike the state folder.
            EXPECT_FALSE(fs::exists(runtime.Path() / "missing"));
            struct stat after {};
            ASSERT_EQ(::stat(runtime.Path().c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
        }
        // Undoes the case that gives the folder to another user; otherwise the following cases
        // would start with the wrong owner.
        ASSERT_EQ(::chown(runtime.Path().c_str(), ::geteuid(), ::getegid()), 0);
        // Without this, the file from the "private" case would still be there when the next case
        // expects none. Removing a file that does not exist is no error.
        fs::remove(runtime.Path() / fileName);
    }
}

// ---- one installer, whatever its session and its state folder ----

enum class StateFolder {
    Fine,
    LeftOpenByAnOlderRun,
    CannotBeMade,
    HomeMissing,
    ReadOnly,
    AnotherUsers
};

const char* NameOf(StateFolder state)
{
    // There is no default case, so a compiler can warn when an enumerator is added without a name
    // here.
    switch (state) {
    case StateFolder::Fine:
        return "Fine";
    case StateFolder::LeftOpenByAnOlderRun:
        return "LeftOpenByAnOlderRun";
    case StateFolder::CannotBeMade:
        return "CannotBeMade";
    case StateFolder::HomeMissing:
        return "HomeMissing";
    case StateFolder::ReadOnly:
        return "ReadOnly";
    case StateFolder::AnotherUsers:
        return "AnotherUsers";
    }
    return "";
}

// (runtime folder set, umask, the state folder)
using LoneRun = std::tuple<bool, mode_t, StateFolder>;

class LoneInstallerLock : public ::testing::TestWithParam<LoneRun> {
protected:
    LoneInstallerLock() { fs::permissions(m_runtime.Path(), fs::owner_all); }

    fs::path Home() const { return m_root.Path() / "home"; }
    // The default place of the state folder when XDG_STATE_HOME is unset, as it is here unless a
    // case sets it.
    fs::path StateFolder() const { return Home() / ".local/state"; }
    fs::path LockFolder() const { return StateFolder() / "korvel"; }

    const std::string m_name = "com.korvel.zentaro.installer";
    ScratchFolder m_root;
    ScratchFolder m_runtime;
    // Home() is built from m_root, which must therefore be declared earlier. The folder itself is
    // made in the test.
    const ScopedEnvironment m_home{"HOME", Home().string()};
    const ScopedEnvironment m_stateHome{"XDG_STATE_HOME", std::nullopt};
    const ScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_P(LoneInstallerLock, IsTakenWhateverTheSessionAndKeepsOthersOutWhereverItCan)
{
    const auto [withRuntimeFolder, mask, state] = GetParam();
    const bool root = ::geteuid() == 0;
    if (state == StateFolder::ReadOnly && root) {
        GTEST_SKIP() << "root writes to read-only folders";
    }
    if (state == StateFolder::AnotherUsers && !root) {
        GTEST_SKIP() << "gives a folder to another user: root only";
    }
    fs::create_directories(Home());
    if (withRuntimeFolder) {
        m_runtimeDir.Set(m_runtime.Path().string());
    }
    // Set before the case makes its folders and before the lock makes its own, so the modes
    // checked at the end must hold under either umask.
    const ScopedUmask umask(mask);
    // Records whether the lock is expected to work in the state folder; the refusal and the modes
    // checked below depend on it.
    bool stateUsable = false;
    switch (state) {
    case StateFolder::Fine:
        stateUsable = true;
        break;
    case StateFolder::LeftOpenByAnOlderRun:
        // As the crash reporter made it under umask 002.
        fs::create_directories(LockFolder());
        // 0777 without 002 is 0775: the group may write, so the lock has to close the folder
        // before using it.
        fs::permissions(LockFolder(), fs::owner_all | fs::group_all | fs::others_read | fs::others_exe);
        stateUsable = true;
        break;
    case StateFolder::CannotBeMade:
        std::ofstream((m_root.Path() / "file").string()) << "a file";
        // The path runs through a regular file, so no folder can be made there, not even by root.
        m_stateHome.Set((m_root.Path() / "file" / "state").string());
        break;
    case StateFolder::HomeMissing:
        m_home.Set((m_root.Path() / "missing").string());
        break;
    case StateFolder::ReadOnly:
        fs::create_directories(StateFolder());
        // Mode 0500 allows listing and entering but no new entries, so the "korvel" folder cannot
        // be made inside.
        fs::permissions(StateFolder(), fs::owner_read | fs::owner_exe);
        break;
    case StateFolder::AnotherUsers:
        fs::create_directories(LockFolder());
        ASSERT_EQ(::chown(LockFolder().c_str(), 65534, 65534), 0);
        break;
    }

    {
        const auto lock = Util::CreateMutexInstance(m_name.c_str());
        EXPECT_TRUE(lock->TryLock(0)) << "a lone installer was told that another one runs";
        // Another holder (another open file) is kept out where a place is usable.
        EXPECT_EQ(Util::CreateMutexInstance(m_name.c_str())->TryLock(0), !withRuntimeFolder && !stateUsable);
    }
    if (stateUsable) {
        // The lock's folder is the user's alone; so are the state folder's
        // folders when they are made here, as the XDG rules ask.
        std::vector<fs::path> folders{LockFolder()};
        // Only in the Fine case does the lock make .local and .local/state itself. In the other
        // usable case the test made them under its umask, so their modes say nothing about the
        // lock.
        if (state == StateFolder::Fine) {
            folders.insert(folders.end(), {StateFolder(), StateFolder().parent_path()});
        }
        for (const fs::path& folder : folders) {
            SCOPED_TRACE(folder);
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
        EXPECT_TRUE(fs::is_regular_file(LockFolder() / Util::Mutex::LockFileName(m_name, ::geteuid())));
    }
    EXPECT_FALSE(fs::exists(m_root.Path() / "missing")) << "a missing home was made";
    if (state == StateFolder::ReadOnly) {
        fs::permissions(StateFolder(), fs::owner_all);
    }
}

// 2 runtime settings * 2 umasks * 6 folder states give 24 runs.
INSTANTIATE_TEST_SUITE_P(Sessions, LoneInstallerLock,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(mode_t{022}, mode_t{002}),
                                            ::testing::Values(StateFolder::Fine, StateFolder::LeftOpenByAnOlderRun,
                                                              StateFolder::CannotBeMade, StateFolder::HomeMissing,
                                                              StateFolder::ReadOnly, StateFolder::AnotherUsers)),
                         [](const ::testing::TestParamInfo<LoneRun>& info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // for example "NoRuntimeFolder_Umask002_StateReadOnly".
                             return std::string(std::get<0>(info.param) ? "RuntimeFolder" : "NoRuntimeFolder") +
                                    "_Umask" + (std::get<1>(info.param) == 002 ? "002" : "022") + "_State" +
                                    NameOf(std::get<2>(info.param));
                         });

// ---- two installers of one user in different sessions ----

// What a session of the user gives: which runtime folder, and how the state
// folder is named.
struct Session {
    enum class Runtime {
        None,
        First,
        Second
    };
    enum class State {
        FromHome,
        Explicit,
        Unusable
    };
    Runtime runtime;
    State state;
};

struct LockPairCase {
    const char* name;
    Session first;
    Session second;
    // True when the two sessions have at least one usable folder in common.
    bool secondKeptOut;

    // gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const LockPairCase& c, std::ostream* out) { *out << c.name; }
};

class LockPair : public ::testing::TestWithParam<LockPairCase> {
protected:
    LockPair()
    {
        for (const ScratchFolder* runtime : {&m_runtime, &m_otherRuntime}) {
            fs::permissions(runtime->Path(), fs::owner_all);
        }
        fs::create_directories(Home());
        // A regular file on the way to the unusable state folder, which therefore cannot be made.
        std::ofstream((m_root.Path() / "file").string()) << "a file";
    }

    fs::path Home() const { return m_root.Path() / "home"; }

    // The variables of a session.
    Variables Of(const Session& session) const
    {
        // All three variables are listed in every session, with no value where one must be unset,
        // so nothing of the outer environment decides where a lock lives.
        Variables variables{{"HOME", Home().string()}};
        switch (session.runtime) {
        case Session::Runtime::None:
            variables.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
            break;
        case Session::Runtime::First:
            variables.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path().string());
            break;
        case Session::Runtime::Second:
            variables.emplace_back("XDG_RUNTIME_DIR", m_otherRuntime.Path().string());
            break;
        }
        switch (session.state) {
        case Session::State::FromHome:
            variables.emplace_back("XDG_STATE_HOME", std::nullopt);
            break;
        case Session::State::Explicit:
            // The same folder that HOME leads to by default. A session that names it and one that
            // does not must still meet there.
            variables.emplace_back("XDG_STATE_HOME", (Home() / ".local/state").string());
            break;
        case Session::State::Unusable:
            variables.emplace_back("XDG_STATE_HOME", (m_root.Path() / "file" / "state").string());
            break;
        }
        return variables;
    }

    // This process in the session, for the life of the object.
    class InSession {
    public:
        explicit InSession(const Variables& variables)
        {
            for (const auto& [name, value] : variables) {
                m_variables.emplace_back(name, value);
            }
        }

    private:
        // A list builds each element in place and never moves it, which a growing vector would
        // have to do. Each variable occurs once, so the order in which they are put back does not
        // matter.
        std::list<ScopedEnvironment> m_variables;
    };

    const std::string m_name = "com.korvel.zentaro.installer";
    // Many desktop users' umask; inherited by the first installer.
    const ScopedUmask m_umask{002};
    ScratchFolder m_root;
    ScratchFolder m_runtime;
    ScratchFolder m_otherRuntime;
};

TEST_P(LockPair, SecondInstallerIsKeptOutWheneverTheTwoShareAUsablePlace)
{
    const LockPairCase& pair = GetParam();
    // The first session goes only into the child's environment; this process enters the second one
    // afterwards.
    LockHolder first(m_name, Of(pair.first));
    ASSERT_TRUE(first.Took());

    // Must come before the lock is made, and is destroyed after it, so the lock spends its whole
    // life in the second session.
    const InSession second(Of(pair.second));
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_EQ(lock->TryLock(0), !pair.secondKeptOut);
    if (pair.secondKeptOut) {
        // Kept out only while the first runs.
        first.Release();
        // Success after the first has gone shows that the refusal came from its lock and not from
        // the folders of the second session.
        EXPECT_TRUE(lock->TryLock(kLongWaitMs));
    }
}

using Runtime = Session::Runtime;
using State = Session::State;

// In "DesktopThenShell" the first installer has a runtime and a state folder and the second only
// the state folder, so they meet there. In the two cases where one side has an unusable state
// folder they meet in the runtime folder instead, which is why a lock has to be held in every
// usable place and not just in the first one found.
INSTANTIATE_TEST_SUITE_P(
    Sessions, LockPair,
    ::testing::Values(
        LockPairCase{"DesktopThenShell", {Runtime::First, State::FromHome}, {Runtime::None, State::FromHome}, true},
        LockPairCase{"ShellThenDesktop", {Runtime::None, State::FromHome}, {Runtime::First, State::FromHome}, true},
        LockPairCase{"TwoRuntimeFolders", {Runtime::First, State::FromHome}, {Runtime::Second, State::FromHome}, true},
        LockPairCase{
            "StateFolderNamedByOneOnly", {Runtime::First, State::Explicit}, {Runtime::None, State::FromHome}, true},
        LockPairCase{"FirstWithoutStateFolderSharesTheRuntimeFolder",
                     {Runtime::First, State::Unusable},
                     {Runtime::First, State::FromHome},
                     true},
        LockPairCase{"SecondWithoutStateFolderSharesTheRuntimeFolder",
                     {Runtime::First, State::FromHome},
                     {Runtime::First, State::Unusable},
                     true},
        // No usable place in common: each goes on, as without any place.
        LockPairCase{"NothingShared", {Runtime::First, State::Unusable}, {Runtime::None, State::Unusable}, false}),
    [](const ::testing::TestParamInfo<LockPairCase>& info) { return std::string(info.param.name); });

// An installer kept out by one of its files keeps none of the others: each of
// its two files is held by another process in turn, and the other one stays free.
TEST_F(LockPair, KeptOutInstallerKeepsNoneOfItsFiles)
{
    // This test uses the parameterised fixture without a parameter, so it must not call GetParam.
    // It builds its sessions itself: one with both places and one for each place alone.
    const Session both{Runtime::Second, State::FromHome};
    const Session stateOnly{Runtime::None, State::FromHome};
    const Session runtimeOnly{Runtime::Second, State::Unusable};
    // In the first turn the state folder's file is held and the runtime folder's is free; the
    // second turn swaps them. Both are needed because a lock takes its files one after the other,
    // and the refusal may come at either.
    for (const auto& [held, free] : {std::pair(stateOnly, runtimeOnly), std::pair(runtimeOnly, stateOnly)}) {
        SCOPED_TRACE(held.runtime == Runtime::None ? "the state folder's held" : "the runtime folder's held");
        LockHolder holder(m_name, Of(held));
        ASSERT_TRUE(holder.Took());
        const InSession session(Of(both));
        const auto lock = Util::CreateMutexInstance(m_name.c_str());
        EXPECT_FALSE(lock->TryLock(0));
        // The refused lock object is still alive here. If it had kept the free file, this child
        // would find that file taken; destroying the object first would hide that.
        LockHolder other(m_name, Of(free));
        EXPECT_TRUE(other.Took());
    }
}

TEST(NamedLockFileName, EscapesEveryByteThatIsNotSafeAndEndsWithTheUserId)
{
    // Escaping "%" keeps names apart: "a/b" gives a%2Fb while "a%2Fb" gives a%252Fb. A character
    // of two bytes becomes two escapes. "..", which is left as it is, becomes an ordinary file
    // name through the ending.
    const std::pair<std::string, std::string> cases[] = {
        {"com.korvel.zentaro", "com.korvel.zentaro.1000.lock"},
        {"a/b", "a%2Fb.1000.lock"},
        {"a%2Fb", "a%252Fb.1000.lock"},
        {"..", "...1000.lock"},
        {"", ".1000.lock"},
        {"\xC3\xA9 x", "%C3%A9%20x.1000.lock"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Util::Mutex::LockFileName(name, 1000), expected);
    }
    EXPECT_EQ(Util::Mutex::LockFileName("a", 0), "a.0.lock");
    // Escaped in full, 1000 slashes would take 3000 characters, while Linux allows 255 bytes in a
    // file name. The ten-digit id makes the ending as long as a 32-bit id can: ".4294967294.lock"
    // has 16 characters, which leaves at most 239 for the name.
    EXPECT_LE(Util::Mutex::LockFileName(std::string(1000, '/'), 4294967294u).size(), 255u);
}

} // namespace
} // namespace Korvel
