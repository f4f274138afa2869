#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace Korvel {

// Hands window updates from any thread to the main thread, the one that runs
// the Qt event loop. Updates run in the order in which they were handed over.
class MainThreadDispatcher {
public:
    // Binds to the calling thread, which must be the main thread.
    MainThreadDispatcher();
    ~MainThreadDispatcher();
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // Runs the update on the main thread and returns when it has run: at once
    // on the main thread, otherwise through the event loop. Once the
    // dispatcher has ended (also while waiting), returns without running it.
    void RunAndWait(std::function<void()> update);
    // The same, but a caller on another thread queues the update and returns.
    void RunOrPost(std::function<void()> update);
    // The event loop is over: drops queued updates, releases every waiter and
    // makes later calls return at once.
    void End();
    bool HasEnded() const;
    bool IsMainThread() const;

private:
    struct Task;
    std::shared_ptr<Task> Enqueue(std::function<void()> update);
    void RunNext();

    const std::thread::id m_mainThread;
    std::unique_ptr<QObject> m_context;
    mutable std::mutex m_lock;
    std::condition_variable m_taskDone;
    std::deque<std::shared_ptr<Task>> m_queue;
    bool m_ended = false;
};

} // namespace Korvel
