#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Korvel {

// Lets the logic loop sleep while nothing is queued for it. Every producer of
// work for the loop (a component queuing an observer call, a window event
// setting a request, a change of the loop state) calls Wake; the loop calls
// WaitFor after each pass and returns at once when anything woke it since the
// previous wait, so no wake-up is lost between a pass and the wait.
class LoopWaker {
public:
    LoopWaker() = default;
    LoopWaker(const LoopWaker&) = delete;
    LoopWaker& operator=(const LoopWaker&) = delete;

    // Any thread.
    void Wake();
    // Blocks until woken or until the timeout has passed.
    void WaitFor(std::chrono::milliseconds timeout);
    // A callable that wakes this object, for the components' workQueued hooks.
    std::function<void()> WakeCallback();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};

} // namespace Korvel
