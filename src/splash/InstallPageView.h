#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QProgressBar;

namespace Korvel {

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
    // Below 100 the download bar and percentage show the value; from 100 on
    // the page switches to the installation bar, once and for good.
    void SetProgress(std::uint64_t percent);
    void UpdateLocale();

private:
    void Setup();
    void ShowInstallationProgressBar();

    QWidget* m_backgroundView = nullptr;
    RoundedView* m_imageView = nullptr;
    QProgressBar* m_installationProgressBar = nullptr;
    QLabel* m_installationProgress = nullptr;
    QProgressBar* m_downloadProgressBar = nullptr;
    QLabel* m_downloadProgress = nullptr;
    bool m_isDownloading = true;
};

} // namespace Korvel
