#pragma once

#include "utils/IProcessExecutor.h"

#include <memory>
#include <string>

namespace Korvel {

// The window's events as the installer logic hears them.
class ISplashEventObserver {
public:
    virtual ~ISplashEventObserver() = default;
    virtual void OnStartButtonPressed() {}
    virtual void OnReadyButtonPressed() {}
    virtual void OnExitButtonPressed() {}
    virtual void OnEulaOpenSucceeded() {}
    virtual void OnEulaOpenFailed() {}
    virtual void OnEulaShown() {}
    virtual void OnEulaHidden() {}
    virtual void OnSkipPressed() {}
    virtual void OnRetryPressed() {}
    virtual void OnCancelPressed() {}
    virtual void OnSelectInstallFolderPressed() {}
    virtual void OnConsentCheckboxStateChanged(bool /*checked*/) {}
};

// The window as the installer logic drives it. Every operation but RunSplash
// returns when the window has carried it out on the GUI thread.
class ISplash {
public:
    enum Page : int {
        Start = 1,
        Progress = 4,
        Wait = 5,
        Ready = 6,
        Cancelled = 7,
    };

    enum ButtonState : int {
        Enabled = 0,
        Disabled = 1,
    };

    virtual ~ISplash() = default;
    virtual void RunSplash() = 0;
    virtual void SetPage(Page page) = 0;
    virtual void UpdateProgress(int percent) = 0;
    virtual void UpdateInstallerInfo() = 0;
    virtual void Close() = 0;
    virtual void SetMainImage(std::string bytes) = 0;
    virtual void SetProgressImage(Page page, std::string bytes) = 0;
    virtual void SetCloseButtonState(ButtonState state) = 0;
    virtual void ShowNoConnectionError() = 0;
    virtual void ShowRetryDialog(const std::string& product, IProcessExecutorObserver::ProcessState state) = 0;
    virtual void ShowPlatformRequiredDialog(const std::string& text) = 0;
    virtual void ShowInstallerAlreadyRunningDialog(const std::string& text) = 0;
    virtual void ShowNotEnoughDiskSpaceDialog(const std::string& path, unsigned long long required,
                                              unsigned long long available) = 0;
    virtual void ShowProgramIsRunningDialog(const std::string& text) = 0;
};

// Builds the window on the calling (GUI) thread.
std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer);

} // namespace Korvel
