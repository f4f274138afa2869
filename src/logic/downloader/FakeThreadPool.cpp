/*
 * Tasks gather in a mutex-guarded list until a drain takes them all at once and runs them.
 */
#include "logic/downloader/FakeThreadPool.h"

namespace Korvel {

FakeThreadPool::FakeThreadPool(std::function<void()> workQueued) : m_workQueued(std::move(workQueued)) {}

void FakeThreadPool::ExecuteTaskAsync(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) {
            return;
        }
        m_tasks.push_back(std::move(task));
    }
    if (m_workQueued) {
        // Called after the lock is released, so the callback may itself use this queue.
        m_workQueued();
    }
}

void FakeThreadPool::ExecuteScheduledTasks()
{
    std::list<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tasks.splice(tasks.end(), m_tasks);
    }
    for (auto& task : tasks) {
        {
            // Close cannot reach tasks already spliced out, so the flag is read again before each
            // one.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed) {
                return;
            }
        }
        task();
    }
}

void FakeThreadPool::Close()
{
    // Declared before the lock, so the dropped tasks' captures are destroyed after the mutex is
    // released.
    std::list<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    dropped.swap(m_tasks);
}

} // namespace Korvel
