// The display check against real display servers of the test's own: an X
// display and a Wayland compositor that take the connection and never answer,
// a Wayland compositor that answers (libwayland's own server), and names that
// nothing serves; the order in which the platforms are tried, and a
// termination signal during a wait.

#include "installer/DisplayCheck.h"
#include "installer/TerminationSignals.h"

#include "Vek/OS/UniqueFd.h"
#include "support/RuntimeFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/SilentWaylandDisplay.h"

#include <gmock/gmock.h>

#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace Korvel {
namespace {

using ::Korvel::Test::ScopedEnvironment;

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

// A Wayland compositor that answers the core protocol: libwayland's server,
// listening as "korvel-answering-wayland" in $XDG_RUNTIME_DIR, served on a
// thread of its own. It removes its socket at its end.
class AnsweringWaylandDisplay {
public:
    AnsweringWaylandDisplay() : m_display(wl_display_create())
    {
        if (m_display == nullptr || wl_display_add_socket(m_display.get(), kName) != 0) {
            throw std::runtime_error("no Wayland display of the test's own");
        }
        m_serving = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display.get());
            while (!m_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display.get());
            }
        });
    }

    ~AnsweringWaylandDisplay()
    {
        m_stop = true;
        m_serving.join();
        wl_display_destroy_clients(m_display.get());
    }

    AnsweringWaylandDisplay(const AnsweringWaylandDisplay&) = delete;
    AnsweringWaylandDisplay& operator=(const AnsweringWaylandDisplay&) = delete;

    static constexpr const char* kName = "korvel-answering-wayland";

private:
    struct Destroy {
        void operator()(wl_display* display) const { wl_display_destroy(display); }
    };

    std::unique_ptr<wl_display, Destroy> m_display;
    std::atomic<bool> m_stop{false};
    std::thread m_serving;
};

constexpr std::chrono::milliseconds kLimit{300};
constexpr const char* kAnswerless = "it accepted the connection and sent nothing for 0.3 s";

class DisplayCheckTest : public ::testing::Test {
protected:
    std::string SilentX() const { return "the X display \"" + silentX.Name() + "\""; }
    std::string SilentWayland() const { return "the Wayland display \"" + silentWayland.Name() + "\""; }

    // XDG_RUNTIME_DIR names it: the compositors listen there.
    ::Korvel::Test::RuntimeFolder runtime;
    SilentDisplay silentX;
    ::Korvel::Test::SilentWaylandDisplay silentWayland{runtime.Path()};
    AnsweringWaylandDisplay answeringWayland;
    ScopedEnvironment x11{"DISPLAY", std::nullopt};
    ScopedEnvironment wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnvironment platform{"QT_QPA_PLATFORM", std::nullopt};
};

// ---- a display that takes the connection and never answers ----

enum class Silent {
    X,
    Wayland,
};

void PrintTo(Silent silent, std::ostream* out)
{
    *out << (silent == Silent::X ? "X" : "Wayland");
}

class SilentDisplayTest : public DisplayCheckTest, public ::testing::WithParamInterface<Silent> {
protected:
    void SetUp() override
    {
        if (GetParam() == Silent::X) {
            x11.Set(silentX.Name());
        } else {
            wayland.Set(silentWayland.Name());
        }
    }

    std::string Name() const { return GetParam() == Silent::X ? SilentX() : SilentWayland(); }
};

TEST_P(SilentDisplayTest, SilentDisplayIsUnavailableOnceTheLimitHasPassed)
{
    const DisplayCheck check(kLimit, -1);
    EXPECT_FALSE(check.Available());
    EXPECT_EQ(check.Platform(), "");
    EXPECT_THAT(check.Problem(), HasSubstr(Name() + " does not answer: " + kAnswerless));
}

TEST_P(SilentDisplayTest, TerminationSignalEndsTheWait)
{
    // The other display answers nothing either: after the signal it is not tried.
    x11.Set(silentX.Name());
    wayland.Set(silentWayland.Name());
    platform.Set(GetParam() == Silent::X ? "xcb;wayland" : "wayland;xcb");
    const TerminationSignals signals;
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(::getpid(), SIGTERM);
    });
    // Far longer than the test may take: only the signal ends this wait.
    const DisplayCheck check(std::chrono::minutes(30), signals.WakeFd());
    signaller.join();
    EXPECT_FALSE(check.Available());
    EXPECT_THAT(check.Problem(), HasSubstr("the wait for " + Name() + " was interrupted"));
    EXPECT_THAT(check.Problem(), Not(HasSubstr(GetParam() == Silent::X ? SilentWayland() : SilentX())));
    EXPECT_EQ(signals.Received(), SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Displays, SilentDisplayTest, ::testing::Values(Silent::X, Silent::Wayland),
                         [](const ::testing::TestParamInfo<Silent>& info) {
                             return info.param == Silent::X ? "X" : "Wayland";
                         });

// ---- Wayland alone ----

TEST_F(DisplayCheckTest, WaylandDisplayCountsOnlyWhenItsCompositorAnswers)
{
    const std::string answeringPath = (runtime.Path() / AnsweringWaylandDisplay::kName).string();
    struct Case {
        const char* name;
        std::string display;
        bool runtimeFolder;
        // Empty when the display is available.
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"Answering", AnsweringWaylandDisplay::kName, true, ""},
        {"AnsweringByItsPath", answeringPath, false, ""},
        {"NoCompositor", "korvel-no-compositor", true,
         "no display available: the Wayland display \"korvel-no-compositor\" does not answer and DISPLAY is not set"},
        {"NameWithoutRuntimeFolder", AnsweringWaylandDisplay::kName, false,
         "the Wayland display \"korvel-answering-wayland\" cannot be found: XDG_RUNTIME_DIR is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wayland.Set(c.display);
        const ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR",
                                              c.runtimeFolder ? std::optional(runtime.Path().string()) : std::nullopt);
        const DisplayCheck check(kLimit, -1);
        EXPECT_EQ(check.Available(), c.problem.empty()) << check.Problem();
        EXPECT_EQ(check.Platform(), c.problem.empty() ? "wayland" : "");
        if (!c.problem.empty()) {
            EXPECT_THAT(check.Problem(), HasSubstr(c.problem));
        }
    }
}

// ---- the order of the platforms ----

TEST_F(DisplayCheckTest, PlatformIsTheFirstThatAnswersWaylandFirstUnlessTheUserOrdersOtherwise)
{
    x11.Set(silentX.Name());
    const std::string waylandThenX =
        SilentWayland() + " does not answer: " + kAnswerless + " and " + SilentX() + " does not answer: " + kAnswerless;
    const std::string xThenWayland =
        SilentX() + " does not answer: " + kAnswerless + " and " + SilentWayland() + " does not answer: " + kAnswerless;
    struct Case {
        const char* name;
        std::string waylandDisplay;
        std::optional<std::string> userPlatforms;
        // The platform that answered, or the problem when none did.
        std::string platform;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"BothSilent", silentWayland.Name(), std::nullopt, "", waylandThenX},
        {"BothSilentUserOrder", silentWayland.Name(), "xcb;wayland", "", xThenWayland},
        {"WaylandAnswers", AnsweringWaylandDisplay::kName, std::nullopt, "wayland", ""},
        {"WaylandAnswersAfterTheUsersX", AnsweringWaylandDisplay::kName, "xcb:dpi=96;wayland", "wayland", ""},
        {"UsersOwnWithOptions", AnsweringWaylandDisplay::kName, "wayland:nogl", "wayland:nogl", ""},
        {"NoDisplayServerNeeded", silentWayland.Name(), "offscreen", "offscreen", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wayland.Set(c.waylandDisplay);
        platform.Set(c.userPlatforms);
        const DisplayCheck check(kLimit, -1);
        EXPECT_EQ(check.Platform(), c.platform);
        EXPECT_EQ(check.Available(), c.problem.empty());
        EXPECT_THAT(check.Problem(), HasSubstr(c.problem));
    }
}

} // namespace
} // namespace Korvel
