#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Korvel {

class ISplashEventObserver;
class SheetLayer;
class SplashAlert;
class ViewController;

// The installer's one window. It keeps what the logic hands over, turns it
// into page changes, shows the sheets the logic asks for, reports the user's
// answers and page actions, and asks before the user may close it.
//
// The Set* operations store values and may run on any thread; everything
// else runs on the main thread.
class SplashImpl : public QWidget {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 640;
    static constexpr int kContentHeight = 480;

    explicit SplashImpl(ISplashEventObserver* observer);
    ~SplashImpl() override;

    // Becomes the window's content; until then updates reach no page.
    void SetViewController(ViewController* viewController);
    ViewController* GetViewController() const;

    // ---- store operations (calling thread) ----
    void SetPage(int page);
    void SetDownloadProgress(std::int64_t percent);
    void SetCloseButtonState(int state);
    void SetImage(int page, std::string data);
    // Kept for the disk-space sheet while it is not shown; the path is not used.
    void SetDisk(const std::string& path, std::int64_t required, std::int64_t available);
    // Kept for the retry sheet while it is not shown.
    void SetProduct(const std::string& product);

    // ---- update operations (main thread) ----
    void UpdatePage();
    void UpdateInstallImage();
    void UpdateMainImage();
    void UpdateProgress();
    void UpdateCloseButtonState();
    void UpdateInstallerInfo();
    void UpdateLocale();

    // ---- sheets and alerts (main thread) ----
    void ShowNoConnectionError();
    void ShowRetryDialog();
    void ShowNotEnoughDiskSpaceDialog();
    // Names the running installer's product in the message.
    void ShowInstallerAlreadyRunningDialog(const std::string& productName);

    void CenterOnScreen();
    // Brings the window to the front.
    void ShowWindow();
    // Ends the application loop; a loop that has not started yet will not run.
    void Close();
    bool IsClosed() const;

    // The megabytes that the disk-space message asks the user to free.
    static std::int64_t RequiredSpaceMegabytes(std::int64_t required, std::int64_t available);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateWindowTitle();
    void ApplyCloseButton(bool enabled);
    void ShowCloseConfirmation();
    QByteArray StoredImage(int page) const;
    // Hands the stored image of the current page to the installation page
    // when that page is Progress or Wait; returns the current page.
    int ShowCurrentPageImage();

    void OnStartButtonPressed();
    void OnEulaShown();
    void OnEulaHidden();
    void OnConsentCheckboxStateChanged();

    ISplashEventObserver* m_observer;

    // Values stored by the calling thread and read by the main thread.
    mutable std::mutex m_storeLock;
    int m_currentPage = 0;
    std::int64_t m_downloadProgress = 0;
    std::map<std::string, std::string> m_images;
    int m_closeButtonState = 0;
    std::string m_retryProduct;
    std::int64_t m_requiredSpace = 0;
    std::int64_t m_availableSpace = 0;

    SheetLayer* m_sheetLayer = nullptr;
    SplashAlert* m_notEnoughDiskSpaceDialog = nullptr;
    std::atomic<bool> m_notEnoughSpaceDialogVisible{false};
    SplashAlert* m_retryDialog = nullptr;
    std::atomic<bool> m_retryDialogVisible{false};
    std::atomic<bool> m_noConnectionDialogVisible{false};

    ViewController* m_viewController = nullptr;
    bool m_closeButtonEnabled = true;
    bool m_closed = false;
};

} // namespace Korvel
