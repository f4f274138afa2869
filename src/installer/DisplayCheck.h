#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace Korvel {

// Whether the window can be shown here, checked when made: the displays that
// the window toolkit would try, in its order, until one answers. It keeps its
// connection to that display until it is destroyed: an X server without other
// clients resets when the last one leaves, and the window's own connection
// must not meet that reset. Destroy it once the window is made.
class DisplayCheck {
public:
    // A display (X or Wayland) that accepts the connection and does not answer
    // within `answerLimit` (a stopped server, a dead forwarded display, a hung
    // compositor) counts as unavailable. The wait also ends when `interruptFd`
    // becomes readable (the termination signals' wake-up); -1 for none.
    DisplayCheck(std::chrono::milliseconds answerLimit, int interruptFd);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    bool Available() const;
    // Why the window cannot be shown, in words for the person who started
    // the installer; empty when it can.
    const std::string& Problem() const;
    // The window toolkit's platform that answered, as QT_QPA_PLATFORM names
    // it ("wayland", "xcb", or the user's own choice with its options, such
    // as "offscreen"); empty when none did. The window must use this one: the
    // others may hang or abort.
    const std::string& Platform() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvel
