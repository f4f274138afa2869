// The display check against an X display that takes the connection and never
// answers, and a termination signal during its wait.

#include "installer/DisplayCheck.h"
#include "installer/TerminationSignals.h"

#include "Vek/OS/UniqueFd.h"
#include "support/ScopedEnvironment.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace Korvel {
namespace {

// An X display that takes connections and never answers: a listening socket,
// never accepting, where libxcb looks first for ":<number>" (the abstract
// name of the display's socket, which leaves no file behind).
class SilentDisplay {
public:
    SilentDisplay()
    {
        for (int number = 4090; number > 3000; --number) {
            Util::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            path.copy(address.sun_path + 1, path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(listening.get(), 8) == 0) {
                m_socket = std::move(listening);
                m_name = ":" + std::to_string(number);
                return;
            }
        }
        throw std::runtime_error("no free display number");
    }

    const std::string& Name() const { return m_name; }

private:
    Util::UniqueFd m_socket;
    std::string m_name;
};

class DisplayCheckTest : public ::testing::Test {
protected:
    SilentDisplay silent;
    ::Korvel::Test::ScopedEnvironment display{"DISPLAY", silent.Name()};
    ::Korvel::Test::ScopedEnvironment platform{"QT_QPA_PLATFORM", std::string("xcb")};
};

TEST_F(DisplayCheckTest, SilentDisplayIsUnavailableOnceTheLimitHasPassed)
{
    const DisplayCheck check(std::chrono::milliseconds(300), -1);
    EXPECT_FALSE(check.Available());
    EXPECT_THAT(check.Problem(),
                HasSubstr("the X display \"" + silent.Name() +
                          "\" does not answer: it accepted the connection and sent nothing for 0.3 s"));
}

TEST_F(DisplayCheckTest, TerminationSignalEndsTheWait)
{
    const TerminationSignals signals;
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGTERM);
    });
    // Far longer than the test may take: only the signal ends this wait.
    const DisplayCheck check(std::chrono::minutes(30), signals.WakeFd());
    signaller.join();
    EXPECT_FALSE(check.Available());
    EXPECT_THAT(check.Problem(), HasSubstr("the wait for the X display \"" + silent.Name() + "\" was interrupted"));
    EXPECT_EQ(signals.Received(), SIGTERM);
}

} // namespace
} // namespace Korvel
