#pragma once

#include "logic/downloader/IThreadPool.h"

#include <functional>
#include <list>
#include <mutex>

namespace Korvel {

// A queue of calls that the owner's thread carries out when it likes; it owns no threads.
class FakeThreadPool : public IThreadPool {
public:
    // workQueued, when given, is called on the queuing thread after each task is queued.
    explicit FakeThreadPool(std::function<void()> workQueued = {});

    // Any thread: appends the task.
    void ExecuteTaskAsync(std::function<void()> task) override;
    // Runs every task queued so far, in order, on the calling thread. Tasks
    // queued meanwhile wait for the next call; the lock is not held while tasks run.
    void ExecuteScheduledTasks();
    // Drops every queued task and ends a running ExecuteScheduledTasks after
    // its current task; later tasks are dropped too. For an owner that goes away.
    void Close();

private:
    const std::function<void()> m_workQueued;
    std::mutex m_mutex;
    std::list<std::function<void()>> m_tasks;
    bool m_closed = false;
};

} // namespace Korvel
