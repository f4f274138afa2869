/*
 * Builds a page whose widgets are all created up front, placed once and then changed in place.
 * m_isDownloading decides which of two states they show: the percentage with the download bar, or
 * the busy indicator in the same spot. ShowInstallationProgressBar makes the one change of state
 * by clearing the flag, and UpdateLocale reads the flag to choose the matching status text. Images
 * and progress values are accepted in either state.
 */
#include "splash/InstallPageView.h"

#include "splash/BusyIndicator.h"
#include "splash/PageGeometry.h"
#include "splash/RoundedView.h"
#include "splash/WindowText.h"
#include "utils/Translater.h"

#include <glog/logging.h>

#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace Korvel {

namespace {

QString PercentText(std::uint64_t percent)
{
    return QString::number(percent) + QStringLiteral(" %");
}

QFont StatusFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Thin);
    return font;
}

// The download bar and the installation bar share one place.
QRect BarFrame()
{
    // PageFrame counts y from the bottom edge: 440 - 50 - 6 gives a Qt top of 384.
    return PageFrame(24, 50, kPageWidth - 48, 6);
}

} // namespace

InstallPageView::InstallPageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("installPage"));
    setFixedSize(kPageWidth, kPageHeight);
    Setup();
}

InstallPageView::~InstallPageView() = default;

void InstallPageView::Setup()
{
    m_backgroundView = new QWidget(this);
    m_backgroundView->setGeometry(0, 0, kPageWidth, kPageHeight);

    m_downloadProgress = new QLabel(PercentText(0), m_backgroundView);
    m_downloadProgress->setObjectName(QStringLiteral("downloadProgress"));
    m_downloadProgress->setTextFormat(Qt::PlainText);
    m_downloadProgress->setFont(StatusFont());
    m_downloadProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Spans x 536 to 616, beginning where the status text's frame ends (24 + 512), so the two
    // labels share a row without overlapping.
    m_downloadProgress->setGeometry(PageFrame(kPageWidth - 104, 24, 80, 18));

    m_installationProgress = new QLabel(WindowText(TranslaterText::InstallingPleaseWait), m_backgroundView);
    m_installationProgress->setObjectName(QStringLiteral("installationProgress"));
    m_installationProgress->setTextFormat(Qt::PlainText);
    m_installationProgress->setFont(StatusFont());
    m_installationProgress->setGeometry(PageFrame(24, 24, kPageWidth - 128, 18));

    m_downloadProgressBar = new QProgressBar(m_backgroundView);
    m_downloadProgressBar->setObjectName(QStringLiteral("downloadProgressBar"));
    m_downloadProgressBar->setTextVisible(false);
    m_downloadProgressBar->setGeometry(BarFrame());
    m_downloadProgressBar->setRange(0, 100);
    m_downloadProgressBar->setValue(0);

    m_installationProgressBar = new BusyIndicator(m_backgroundView);
    m_installationProgressBar->setObjectName(QStringLiteral("installationProgressBar"));
    m_installationProgressBar->setGeometry(BarFrame());
    // Hidden explicitly, or it would appear together with the page, in the place of the download
    // bar.
    m_installationProgressBar->hide();

    m_imageView = new RoundedView(12, 0, m_backgroundView);
    m_imageView->setObjectName(QStringLiteral("pageImage"));
    m_imageView->setGeometry(PageFrame(24, 80, kPageWidth - 48, kPageHeight - 104));
}

void InstallPageView::SetImage(const QByteArray& data)
{
    QImage image;
    // Decoding goes into a local image, so bytes that fail to decode never touch the pixmap on
    // show.
    if (data.isEmpty() || !image.loadFromData(data)) {
        return;
    }
    m_imageView->SetPixmap(QPixmap::fromImage(image));
}

void InstallPageView::SetProgress(std::uint64_t percent)
{
    // A run whose sizes are partly unknown reaches 100 while a transfer still
    // waits: the figure alone never ends the downloading state.
    const std::uint64_t shown = std::min<std::uint64_t>(percent, 100);
    // The limit is applied at 64 bits, before the narrowing to int: 250 arrives here as 100, which
    // is also the bar's maximum.
    m_downloadProgressBar->setValue(static_cast<int>(shown));
    m_downloadProgress->setText(PercentText(shown));
}

void InstallPageView::ShowInstallationProgressBar()
{
    // Later calls return here, so the log line and the switch happen once per page.
    if (!m_isDownloading) {
        return;
    }
    LOG(INFO) << "Installation page shows the installation";
    m_isDownloading = false;
    m_downloadProgressBar->hide();
    m_downloadProgress->hide();
    // It runs while shown.
    m_installationProgressBar->show();
    m_installationProgress->setText(WindowText(TranslaterText::CopyingFiles));
}

void InstallPageView::UpdateLocale()
{
    // The percentage holds no translated words, so only the status text is set again.
    m_installationProgress->setText(
        WindowText(m_isDownloading ? TranslaterText::InstallingPleaseWait : TranslaterText::CopyingFiles));
}

} // namespace Korvel
