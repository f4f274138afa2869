// The test display itself: the whole-program tests press keys on it and
// count on each press arriving once, and it leaves nothing in /tmp.
#include "XvfbDisplay.h"

#include "Xdotool.h"
#include "support/Files.h"

#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace Korvel {
namespace E2e {
namespace {

namespace bp = boost::process;

std::size_t Count(const std::string& text, const std::string& word)
{
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

// A key held longer than an X server's usual repeat delay (660 ms) is pressed
// once: a driver's key whose release comes late on a loaded machine never
// repeats (an extra Down picked the next language).
TEST(XvfbDisplayTest, AKeyHeldDownIsPressedOnce)
{
    if (!XvfbDisplay::ToolsAvailable() || bp::search_path("xev").empty()) {
        GTEST_SKIP() << "Xvfb, xdotool or xev is not installed";
    }
    const auto& display = XvfbDisplay::Shared();
    bp::environment environment = boost::this_process::environment();
    environment.set("DISPLAY", display.Name());
    // xev shows a window and prints every keyboard event that reaches it.
    bp::ipstream out;
    bp::child xev(bp::search_path("xev"), "-event", "keyboard", "-name", "korvel-key-test", environment,
                  bp::std_out > out, bp::std_err > bp::null, bp::std_in < bp::null);
    auto events = std::async(std::launch::async, [&out] {
        return std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    });

    Driver::Xdotool xdotool(display.Name());
    const auto window = xdotool.Run({"search", "--sync", "--onlyvisible", "--name", "^korvel-key-test$"});
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(xdotool.Focus(window->substr(0, window->find('\n'))));
    ASSERT_TRUE(xdotool.Run({"keydown", "Down"}).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(xdotool.Run({"keyup", "Down"}).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xev.terminate();
    const auto text = events.get();

    EXPECT_EQ(Count(text, "KeyRelease event"), 1u) << text;
    EXPECT_EQ(Count(text, "KeyPress event"), 1u) << text;
}

// The files an X server keeps in /tmp for its display: the socket (by its
// inode) and the lock file (which holds the server's process id), "" when
// there is none.
struct DisplayFiles {
    std::optional<ino_t> socket;
    std::string lock;
};

DisplayFiles FilesOf(const std::string& displayName)
{
    const std::string number = displayName.substr(1);
    DisplayFiles files;
    struct stat status {};
    if (::lstat(("/tmp/.X11-unix/X" + number).c_str(), &status) == 0) {
        files.socket = status.st_ino;
    }
    files.lock = ::Korvel::Test::ReadFile("/tmp/.X" + number + "-lock");
    return files;
}

// A frozen display's server is woken to be stopped, so that it removes its
// socket and lock file as on any stop. Other tests start displays meanwhile,
// and one may take the number as soon as it is free: only this server's own
// files count.
TEST(XvfbDisplayTest, AFrozenDisplayLeavesNeitherItsSocketNorItsLockFile)
{
    if (!XvfbDisplay::ToolsAvailable()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    std::string name;
    DisplayFiles running;
    {
        XvfbDisplay display;
        name = display.Name();
        running = FilesOf(name);
        display.Freeze();
    }
    ASSERT_TRUE(running.socket.has_value()) << "no socket for " << name;

    const DisplayFiles after = FilesOf(name);
    EXPECT_NE(after.socket, running.socket) << "the socket of " << name << " is left";
    // Xvfb takes no lock file with -displayfd; one it took must go too.
    if (!running.lock.empty()) {
        EXPECT_NE(after.lock, running.lock) << "the lock file of " << name << " is left";
    }
}

} // namespace
} // namespace E2e
} // namespace Korvel
