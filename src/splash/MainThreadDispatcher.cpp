#include "splash/MainThreadDispatcher.h"

#include "utils/ScopeExitFunctionWrapper.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace Korvel {

struct MainThreadDispatcher::Task {
    std::function<void()> update;
    bool done = false;
};

MainThreadDispatcher::MainThreadDispatcher()
    : m_mainThread(std::this_thread::get_id()), m_context(std::make_unique<QObject>())
{
    Q_ASSERT(QCoreApplication::instance() == nullptr ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

MainThreadDispatcher::~MainThreadDispatcher()
{
    End();
}

bool MainThreadDispatcher::IsMainThread() const
{
    return std::this_thread::get_id() == m_mainThread;
}

bool MainThreadDispatcher::HasEnded() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended;
}

void MainThreadDispatcher::RunAndWait(std::function<void()> update)
{
    if (IsMainThread()) {
        if (!HasEnded()) {
            update();
        }
        return;
    }
    std::shared_ptr<Task> task = Enqueue(std::move(update));
    if (!task) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    m_taskDone.wait(lock, [&] { return task->done || m_ended; });
}

void MainThreadDispatcher::RunOrPost(std::function<void()> update)
{
    if (IsMainThread()) {
        if (!HasEnded()) {
            update();
        }
        return;
    }
    Enqueue(std::move(update));
}

void MainThreadDispatcher::End()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_queue.clear();
    }
    m_taskDone.notify_all();
}

std::shared_ptr<MainThreadDispatcher::Task> MainThreadDispatcher::Enqueue(std::function<void()> update)
{
    auto task = std::make_shared<Task>();
    task->update = std::move(update);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_ended) {
            return nullptr;
        }
        m_queue.push_back(task);
    }
    // One queued call per task; the context lives on the main thread, so the
    // call runs there. Calls left over after End find the queue empty.
    QMetaObject::invokeMethod(
        m_context.get(), [this] { RunNext(); }, Qt::QueuedConnection);
    return task;
}

void MainThreadDispatcher::RunNext()
{
    std::shared_ptr<Task> task;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_queue.empty()) {
            return;
        }
        task = m_queue.front();
        m_queue.pop_front();
    }
    // The waiter is released however the update ends, also by an exception
    // that the application's event handler then turns into the orderly end.
    ScopeExitFunctionWrapper release([&] {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            task->done = true;
        }
        m_taskDone.notify_all();
    });
    task->update();
}

} // namespace Korvel
