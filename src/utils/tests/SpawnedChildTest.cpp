// Programs started through posix_spawn, as the installation runner and the
// locale writer start them.

#include "utils/linux/SpawnedChild.h"

#include "RunnerTestSupport.h"
#include "Vek/OS/UniqueFd.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;
using Util::SpawnedChild;
using Util::UniqueFd;

// The exit code and everything the child wrote to its standard output (and
// error, with `errorsToo`).
struct ShellRun {
    int exitCode;
    std::string output;
};

ShellRun RunShell(const std::string& script, SpawnedChild::Options options = {})
{
    int ends[2];
    // Close-on-exec keeps both ends out of the started program, which gets the pipe only as its
    // standard output.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    options.output = writing.get();
    SpawnedChild child("/bin/sh", {"sh", "-c", script}, options);
    // Reading ends only when no write end is open any more. Were this copy kept, the loop below
    // would wait forever.
    writing.reset();
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = ::read(reading.get(), buffer, sizeof(buffer))) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    // Waiting comes after the reading: a program that fills the pipe blocks until somebody reads,
    // and waiting first would block both sides.
    child.Wait();
    return {child.ExitCode(), output};
}

TEST(SpawnedChildTest, ProgramLeadsItsOwnGroupReadsNothingAndGetsNoOtherHandle)
{
    // A handle without close-on-exec, as a library might leave one.
    const UniqueFd inheritable(::open("/dev/null", O_RDONLY));
    // Handles 0 to 2 exist in every child, so only a higher number can show that something was
    // inherited.
    ASSERT_GE(inheritable.get(), 3);
    const std::string handle = std::to_string(inheritable.get());

    SpawnedChild::Options options;
    options.errorsToo = true;
    options.environment = std::vector<std::string>{"KORVEL_SPAWN_TEST=given"};
    // The fifth field of the stat file is the process group, compared with the shell's own id.
    // "inherited" must be missing from the output, and "empty-input" appears because reading a
    // line fails at once.
    const ShellRun run = RunShell("read -r pid comm state ppid group rest </proc/$$/stat\n"
                                  "[ \"$group\" = $$ ] && echo own-group\n"
                                  "[ -e /proc/$$/fd/" +
                                      handle +
                                      " ] && echo inherited\n"
                                      "read -r line || echo empty-input\n"
                                      "echo to-errors >&2\n"
                                      "echo \"$KORVEL_SPAWN_TEST\"",
                                  options);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "own-group\nempty-input\nto-errors\ngiven\n");
}

TEST(SpawnedChildTest, ExitCodeOrTheSignalThatEndedIt)
{
    EXPECT_EQ(RunShell("exit 3").exitCode, 3);
    // A signal is reported by its bare number, without the 128 that shells add.
    EXPECT_EQ(RunShell("kill -TERM $$").exitCode, SIGTERM);
}

TEST(SpawnedChildTest, ProgramThatCannotStartThrows)
{
    try {
        SpawnedChild child("/nonexistent/program", {"program"}, {});
        // A failed start has to surface in the constructor; this line runs only if it returned.
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(SpawnedChildTest, ChildGoesWithItsOwnerUnlessDetached)
{
    pid_t killed = -1;
    {
        SpawnedChild child("/bin/sleep", {"sleep", "30"}, {});
        killed = child.Id();
        EXPECT_TRUE(child.Running());
    }
    // The destructor both ends and reaps the program: it is gone, and no zombie is left.
    EXPECT_TRUE(support::ProcessGone(killed));
    EXPECT_FALSE(support::ZombieChildOfThisProcess(killed));

    pid_t detached = -1;
    {
        SpawnedChild child("/bin/sleep", {"sleep", "30"}, {});
        detached = child.Id();
        child.Detach();
    }
    EXPECT_FALSE(support::ProcessGone(detached));
    ::kill(detached, SIGKILL);
    // After Detach nobody else ends or reaps the program, so the test does both. Getting its id
    // back shows that it had not been reaped before.
    EXPECT_EQ(::waitpid(detached, nullptr, 0), detached);
}

} // namespace
} // namespace Korvel
