#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QProgressBar;

namespace Korvel {

class BusyIndicator;
class RoundedView;

// The installation page: the page image, the download progress and, once the
// downloads are done, a running bar while the products install.
class InstallPageView : public QWidget {
    Q_OBJECT

public:
    explicit InstallPageView(QWidget* parent = nullptr);
    ~InstallPageView() override;

    // Shows the image when the bytes decode as one; otherwise the page keeps
    // the image it has.
    void SetImage(const QByteArray& data);
    // The download bar and percentage show the value, at most 100.
    void SetProgress(std::uint64_t percent);
    // The downloads are over or an installation runs: the page switches to
    // the installation bar, once and for good.
    void ShowInstallationProgressBar();
    void UpdateLocale();

private:
    void Setup();

    QWidget* m_backgroundView = nullptr;
    RoundedView* m_imageView = nullptr;
    BusyIndicator* m_installationProgressBar = nullptr;
    QLabel* m_installationProgress = nullptr;
    QProgressBar* m_downloadProgressBar = nullptr;
    QLabel* m_downloadProgress = nullptr;
    bool m_isDownloading = true;
};

} // namespace Korvel
