#include "utils/linux/Mutex.h"
#include "Vek/OS/UniqueFd.h"
#include "utils/UserFiles.h"
#include "utils/Utils.h"

#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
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
using Test::ScratchFolder;

constexpr char kHolderVariable[] = "KORVEL_TEST_LOCK_HOLDER";
constexpr char kHeld[] = "KORVEL-LOCK-HELD";
constexpr char kBusy[] = "KORVEL-LOCK-BUSY";
// Generous: the machine may be loaded.
constexpr unsigned int kLongWaitMs = 60000;

// This environment plus one variable. Boost 1.74's bp::env[...] reads past
// the end of shorter entries while it looks for the name; set() does not.
bp::environment EnvironmentWith(const std::string& name, const std::string& value)
{
    bp::environment environment = boost::this_process::environment();
    environment.set(name, value);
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
    if (!lock->TryLock(0)) {
        std::cout << kBusy << std::endl;
        return;
    }
    std::cout << kHeld << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

// Another process of this test program holding a named lock.
class LockHolder {
public:
    explicit LockHolder(const std::string& name)
        : m_child(fs::read_symlink("/proc/self/exe"), "--gtest_filter=NamedLockHolder.*",
                  EnvironmentWith(kHolderVariable, name), bp::std_out > m_output, bp::std_in < m_input)
    {}
    ~LockHolder()
    {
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
        for (std::string line; std::getline(m_output, line);) {
            if (line == kHeld) {
                return true;
            }
            if (line == kBusy) {
                return false;
            }
        }
        ADD_FAILURE() << "the lock holder ended without an answer";
        return false;
    }

    // Lets the child end; the lock goes when it does.
    void Release()
    {
        if (m_input.pipe().is_open()) {
            m_input.pipe().close();
        }
    }

    void Kill()
    {
        std::error_code ignored;
        m_child.terminate(ignored);
    }

private:
    bp::ipstream m_output;
    bp::opstream m_input;
    bp::child m_child;
};

class NamedLock : public ::testing::Test {
protected:
    NamedLock() { fs::permissions(m_runtime.Path(), fs::owner_all); }

    const std::string m_name = "com.korvel.zentaro.installer";
    ScratchFolder m_runtime;
    const ScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", m_runtime.Path().string()};
};

TEST_F(NamedLock, IsRefusedWhileAnotherProcessHoldsIt)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_FALSE(lock->TryLock(0));
    EXPECT_FALSE(lock->TryLock(100));
    const auto otherName = Util::CreateMutexInstance("com.korvel.other");
    EXPECT_TRUE(otherName->TryLock(0));
}

TEST_F(NamedLock, TryLockWaitsUntilTheHolderLetsGo)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    holder.Release();
    EXPECT_TRUE(lock->TryLock(kLongWaitMs));
}

TEST_F(NamedLock, LockBlocksUntilTheHolderLetsGo)
{
    LockHolder holder(m_name);
    ASSERT_TRUE(holder.Took());
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    holder.Release();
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
        LockHolder holder(m_name);
        EXPECT_FALSE(holder.Took());
    }
    lock.reset();
    LockHolder holder(m_name);
    EXPECT_TRUE(holder.Took());
}

TEST_F(NamedLock, UnlockLetsAnotherTakeIt)
{
    const auto first = Util::CreateMutexInstance(m_name.c_str());
    const auto second = Util::CreateMutexInstance(m_name.c_str());
    ASSERT_TRUE(first->Lock());
    EXPECT_FALSE(second->TryLock(0));
    first->Unlock();
    EXPECT_TRUE(second->TryLock(0));
    EXPECT_FALSE(first->TryLock(0));
}

TEST_F(NamedLock, LivesInTheRuntimeFolderUnderAnEscapedNameWithTheUserId)
{
    const auto lock = Util::CreateMutexInstance("../a b/%c");
    ASSERT_TRUE(lock->TryLock(0));
    const fs::path file = m_runtime.Path() / ("..%2Fa%20b%2F%25c." + std::to_string(::geteuid()) + ".lock");
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_runtime.Path()), fs::directory_iterator()), 1);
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
        bool needsRoot;
        std::function<void(const fs::path&)> make;
    };
    // A link (to `linkTarget`), a FIFO, a folder and another user's file.
    static std::vector<Plant> Plants(const fs::path& linkTarget)
    {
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
            fs::remove_all(file);
        }
    }

    const std::string m_name = "com.korvel.zentaro.installer";
    ScratchFolder m_shared;
    ScratchFolder m_state;
    const ScopedEnvironment m_noRuntimeDir{"XDG_RUNTIME_DIR", std::nullopt};
    const ScopedEnvironment m_tmpDir{"TMPDIR", m_shared.Path().string()};
    const ScopedEnvironment m_stateHome{"XDG_STATE_HOME", m_state.Path().string()};
};

TEST_F(StateFolderLock, AnotherAccountsLockOfTheNameDoesNotCount)
{
    // What any account could make and hold: the file under the name alone.
    const fs::path shared = m_shared.Path() / (m_name + ".lock");
    const Util::UniqueFd held(::open(shared.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    if (::geteuid() == 0) {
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
    Util::UniqueFd held;
    std::vector<Plant> plants = Plants(elsewhere.Path() / "target");
    plants.insert(plants.begin(), {"a held file", false, [&](const fs::path& file) {
                                       held.reset(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
                                       ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
                                   }});
    WithEachPlant(plants, SharedFile(), [&] {
        {
            const auto lock = Util::CreateMutexInstance(m_name.c_str());
            EXPECT_TRUE(lock->TryLock(0)) << "a planted file reports a running installation";
            EXPECT_TRUE(fs::is_regular_file(OwnFile()));
        }
        held.reset();
    });
}

TEST_F(StateFolderLock, FolderIsMadeTheUsersAloneAndIsNeverALink)
{
    const auto lock = Util::CreateMutexInstance(m_name.c_str());
    ASSERT_TRUE(lock->TryLock(0));
    struct stat info {};
    ASSERT_EQ(::lstat(LockFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    ScratchFolder elsewhere;
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link to another folder",
         [&] {
             fs::remove_all(LockFolder());
             fs::create_symlink(elsewhere.Path(), LockFolder());
         }},
        {"a folder others may write to",
         [&] {
             fs::remove_all(LockFolder());
             fs::create_directory(LockFolder());
             fs::permissions(LockFolder(), fs::owner_all | fs::others_all);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto other = Util::CreateMutexInstance("com.korvel.other");
        EXPECT_FALSE(other->TryLock(0));
        EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "the link was followed";
    }
}

TEST_F(StateFolderLock, PlantedFileIsNeverUsed)
{
    ScratchFolder elsewhere;
    const fs::path target = elsewhere.Path() / "target";
    fs::create_directories(LockFolder());
    fs::permissions(LockFolder(), fs::owner_all);
    WithEachPlant(Plants(target), OwnFile(), [&] {
        const auto lock = Util::CreateMutexInstance(m_name.c_str());
        EXPECT_FALSE(lock->TryLock(0));
        EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    });
}

TEST_F(StateFolderLock, WithoutAnyFolderOfTheUsersTheLockKeepsNoOneOut)
{
    const ScopedEnvironment noStateHome("XDG_STATE_HOME", std::nullopt);
    const ScopedEnvironment noHome("HOME", std::nullopt);
    LogCapture log;

    const auto first = Util::CreateMutexInstance(m_name.c_str());
    const auto second = Util::CreateMutexInstance(m_name.c_str());
    EXPECT_TRUE(first->TryLock(0));
    EXPECT_TRUE(second->TryLock(0));

    EXPECT_TRUE(fs::is_empty(m_shared.Path())) << "nothing in the shared folder";
    const auto lines = log.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("another installer of this user is not kept out") != std::string::npos;
                           }),
              lines.end());
}

TEST(NamedLockFolder, IsAPrivateRuntimeFolderElseTheUsersStateFolder)
{
    const auto lockFolder = [] { return Util::UserFilePath(Util::UserFile::InstanceLock, "n").parent_path(); };
    const ScopedEnvironment stateHome("XDG_STATE_HOME", "/state");
    const fs::path stateFolder = "/state/korvel";
    ScratchFolder runtime;
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    fs::permissions(runtime.Path(), fs::owner_all);
    EXPECT_EQ(lockFolder(), runtime.Path());
    fs::permissions(runtime.Path(), fs::owner_all | fs::others_all);
    EXPECT_EQ(lockFolder(), stateFolder) << "others may write to it";
    fs::permissions(runtime.Path(), fs::owner_all);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(runtime.Path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(lockFolder(), stateFolder) << "another user's folder";
        ASSERT_EQ(::chown(runtime.Path().c_str(), ::geteuid(), ::getegid()), 0);
    }
    const fs::path link = runtime.Path() / "link";
    fs::create_symlink(runtime.Path(), link);
    runtimeDir.Set(link.string());
    EXPECT_EQ(lockFolder(), stateFolder) << "a link";
    runtimeDir.Set((runtime.Path() / "missing").string());
    EXPECT_EQ(lockFolder(), stateFolder);
    runtimeDir.Set("relative");
    EXPECT_EQ(lockFolder(), stateFolder);
    runtimeDir.Set(std::nullopt);
    EXPECT_EQ(lockFolder(), stateFolder);
}

TEST(NamedLockFileName, EscapesEveryByteThatIsNotSafeAndEndsWithTheUserId)
{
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
    EXPECT_LE(Util::Mutex::LockFileName(std::string(1000, '/'), 4294967294u).size(), 255u);
}

} // namespace
} // namespace Korvel
