/*
 * Turns each window operation into a line of text kept under one mutex. The operations all go
 * through Record, which stores the line, wakes waiting threads and then runs the responder on the
 * calling thread. RunSplash sleeps on the same condition variable as WaitForCall, until EndLoop
 * sets m_closed, either from Close or straight from a test.
 */
#include "RecordingSplash.h"

#include <algorithm>
#include <utility>

namespace Korvel {
namespace Test {

RecordingSplash::RecordingSplash(ISplashEventObserver& observer) : m_observer(observer) {}

void RecordingSplash::RunSplash()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag is never reset, so RunSplash returns at once when Close or EndLoop came before it.
    m_changed.wait(lock, [this] { return m_closed; });
}

void RecordingSplash::SetPage(Page page)
{
    Record("SetPage(" + std::to_string(page) + ")");
}

void RecordingSplash::UpdateProgress(int percent)
{
    Record("UpdateProgress(" + std::to_string(percent) + ")");
}

void RecordingSplash::UpdateInstallerInfo()
{
    Record("UpdateInstallerInfo()");
}

void RecordingSplash::Close()
{
    // The observer hears of it before the line is recorded, so a test that has seen "Close()"
    // knows OnExitButtonPressed has returned. The responder for "Close()" still runs before
    // RunSplash is released.
    m_observer.OnExitButtonPressed();
    Record("Close()");
    EndLoop();
}

void RecordingSplash::SetMainImage(std::string bytes)
{
    Record("SetMainImage(" + bytes + ")");
}

void RecordingSplash::SetProgressImage(Page page, std::string bytes)
{
    Record("SetProgressImage(" + std::to_string(page) + ", " + bytes + ")");
}

void RecordingSplash::SetCloseButtonState(ButtonState state)
{
    Record("SetCloseButtonState(" + std::to_string(state) + ")");
}

void RecordingSplash::ShowNoConnectionError()
{
    Record("ShowNoConnectionError()");
}

void RecordingSplash::ShowRetryDialog(const std::string& product, IProcessExecutorObserver::ProcessState state)
{
    Record("ShowRetryDialog(" + product + ", " + std::to_string(state) + ")");
}

void RecordingSplash::ShowPlatformRequiredDialog(const std::string& text)
{
    Record("ShowPlatformRequiredDialog(" + text + ")");
}

void RecordingSplash::ShowInstallerAlreadyRunningDialog(const std::string& text)
{
    Record("ShowInstallerAlreadyRunningDialog(" + text + ")");
}

void RecordingSplash::ShowNotEnoughDiskSpaceDialog(const std::string& path, unsigned long long required,
                                                   unsigned long long available)
{
    Record("ShowNotEnoughDiskSpaceDialog(" + path + ", " + std::to_string(required) + ", " + std::to_string(available) +
           ")");
}

void RecordingSplash::ShowProgramIsRunningDialog(const std::string& text)
{
    Record("ShowProgramIsRunningDialog(" + text + ")");
}

std::vector<std::string> RecordingSplash::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> RecordingSplash::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& call : Calls()) {
        // Searching backwards from position 0 can match only at the start, so "SetPage(" finds
        // "SetPage(4)" but no call that has it further in. An empty prefix matches every call.
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

bool RecordingSplash::WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t count) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from the first call each time, so calls made before the wait count too. It reads
    // m_calls directly because the lock is already held; Calls() would lock the same mutex again.
    return m_changed.wait_for(lock, timeout, [&] {
        const auto matches = std::count_if(m_calls.begin(), m_calls.end(),
                                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
        return static_cast<std::size_t>(matches) >= count;
    });
}

void RecordingSplash::SetResponder(std::function<void(const std::string& call)> responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

void RecordingSplash::EndLoop()
{
    {
        // Set under the mutex so that RunSplash cannot miss the wake-up between testing the flag
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void RecordingSplash::Record(const std::string& call)
{
    std::function<void(const std::string&)> responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        // Copied so that it runs without the lock: a responder may then read Calls() or raise an
        // event that leads to another recorded operation, which would otherwise deadlock.
        responder = m_responder;
    }
    m_changed.notify_all();
    if (responder) {
        responder(call);
    }
}

} // namespace Test
} // namespace Korvel
