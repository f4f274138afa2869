/*
 * Keeps a wake-up as a flag under the mutex, so several Wake calls before a wait merge into one,
 * which that wait consumes.
 */
#include "logic/logic/LoopWaker.h"

namespace Korvel {

void LoopWaker::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_condition.notify_one();
}

void LoopWaker::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait_for(lock, timeout, [this] { return m_woken; });
    m_woken = false;
}

std::function<void()> LoopWaker::WakeCallback()
{
    return [this] { Wake(); };
}

} // namespace Korvel
