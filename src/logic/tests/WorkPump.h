#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Korvel {
namespace Test {

// Stands in for the logic thread's loop: a component's queued work is run on
// the test's thread whenever the component signals it (the workQueued
// callback), until a condition holds.
class WorkPump {
public:
    // Hand this to the component; it may be called on any thread.
    std::function<void()> Signal()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queued = true;
            m_condition.notify_all();
        };
    }

    // Runs doWork after every signal (and at least every 200 ms) until done()
    // holds; false when it still does not after the timeout.
    bool RunUntil(const std::function<void()>& doWork, const std::function<bool()>& done,
                  std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            doWork();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_queued; });
            m_queued = false;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_queued = false;
};

} // namespace Test
} // namespace Korvel
