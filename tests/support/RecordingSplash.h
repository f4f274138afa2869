#pragma once

// A window for tests: records every operation the logic calls, in order, as
// text such as "SetPage(4)" or "ShowRetryDialog(Product One, 6)". RunSplash
// blocks like a real window loop until Close, and Close raises
// OnExitButtonPressed on the calling thread first, as the real window does.
// Tests raise the user's events through Observer().
//
//   splash->SetResponder([&](const std::string& call) {
//       if (call.rfind("ShowRetryDialog", 0) == 0) splash->Observer().OnRetryPressed();
//   });
//   ASSERT_TRUE(splash->WaitForCall("Close()", 30s));

#include "splash/ISplash.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Korvel {
namespace Test {

class RecordingSplash : public ISplash {
public:
    explicit RecordingSplash(ISplashEventObserver& observer);

    void RunSplash() override;
    void SetPage(Page page) override;
    void UpdateProgress(int percent) override;
    void UpdateInstallerInfo() override;
    void Close() override;
    void SetMainImage(std::string bytes) override;
    void SetProgressImage(Page page, std::string bytes) override;
    void SetCloseButtonState(ButtonState state) override;
    void ShowNoConnectionError() override;
    void ShowRetryDialog(const std::string& product, IProcessExecutorObserver::ProcessState state) override;
    void ShowPlatformRequiredDialog(const std::string& text) override;
    void ShowInstallerAlreadyRunningDialog(const std::string& text) override;
    void ShowNotEnoughDiskSpaceDialog(const std::string& path, unsigned long long required,
                                      unsigned long long available) override;
    void ShowProgramIsRunningDialog(const std::string& text) override;

    ISplashEventObserver& Observer() { return m_observer; }

    // Every call so far, in order.
    std::vector<std::string> Calls() const;
    // The calls that begin with the prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    // Waits until `count` calls beginning with the prefix were made; false on timeout.
    bool WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    // Runs on the calling thread after each call has been recorded (not for RunSplash).
    void SetResponder(std::function<void(const std::string& call)> responder);
    // Ends RunSplash without Close, as when the window's loop fails.
    void EndLoop();

private:
    void Record(const std::string& call);

    ISplashEventObserver& m_observer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::function<void(const std::string&)> m_responder;
    bool m_closed = false;
};

} // namespace Test
} // namespace Korvel
