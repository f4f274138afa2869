#pragma once

#include "splash/ISplash.h"

#include <memory>

namespace Korvel {

// The installer window on Qt Widgets. Every operation hands its update to
// the main thread and waits for it; once the event loop has ended,
// operations return at once without touching the window.
class QtSplash : public ISplash {
public:
    // On the main thread, with a QApplication in place.
    explicit QtSplash(ISplashEventObserver& observer);
    ~QtSplash() override;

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

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvel
