#include "utils/Utils.h"
#include "utils/linux/Mutex.h"

#include "ScratchFolder.h"
#include "support/ScopedEnvironment.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace Korvel {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;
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
    {
    }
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

TEST_F(NamedLock, LivesInTheRuntimeFolderUnderAnEscapedName)
{
    const auto lock = Util::CreateMutexInstance("../a b/%c");
    ASSERT_TRUE(lock->TryLock(0));
    EXPECT_TRUE(fs::exists(m_runtime.Path() / "..%2Fa%20b%2F%25c.lock"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_runtime.Path()), fs::directory_iterator()), 1);
}

TEST(NamedLockFolder, IsTheRuntimeFolderElseTheTemporaryFolder)
{
    ScratchFolder runtime;
    const ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    EXPECT_EQ(Util::Mutex::DefaultLockFolder(), runtime.Path());
    runtimeDir.Set((runtime.Path() / "missing").string());
    EXPECT_EQ(Util::Mutex::DefaultLockFolder(), fs::temp_directory_path());
    runtimeDir.Set("relative");
    EXPECT_EQ(Util::Mutex::DefaultLockFolder(), fs::temp_directory_path());
    runtimeDir.Set(std::nullopt);
    EXPECT_EQ(Util::Mutex::DefaultLockFolder(), fs::temp_directory_path());
}

TEST(NamedLockFileName, EscapesEveryByteThatIsNotSafe)
{
    const std::pair<std::string, std::string> cases[] = {
        {"com.korvel.zentaro", "com.korvel.zentaro.lock"},
        {"a/b", "a%2Fb.lock"},
        {"a%2Fb", "a%252Fb.lock"},
        {"..", "...lock"},
        {"", ".lock"},
        {"\xC3\xA9 x", "%C3%A9%20x.lock"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Util::Mutex::LockFileName(name), expected);
    }
    EXPECT_LE(Util::Mutex::LockFileName(std::string(1000, '/')).size(), 255u);
}

} // namespace
} // namespace Korvel
