#include "splash/InstallPageView.h"

#include "splash/PageGeometry.h"
#include "splash/RoundedView.h"
#include "splash/WindowText.h"
#include "utils/Translater.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>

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

QProgressBar* MakeBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setTextVisible(false);
    bar->setGeometry(PageFrame(24, 50, kPageWidth - 48, 6));
    return bar;
}

} // namespace

InstallPageView::InstallPageView(QWidget* parent)
    : QWidget(parent)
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
    m_downloadProgress->setGeometry(PageFrame(kPageWidth - 104, 24, 80, 18));

    m_installationProgress = new QLabel(WindowText(TranslaterText::InstallingPleaseWait), m_backgroundView);
    m_installationProgress->setObjectName(QStringLiteral("installationProgress"));
    m_installationProgress->setTextFormat(Qt::PlainText);
    m_installationProgress->setFont(StatusFont());
    m_installationProgress->setGeometry(PageFrame(24, 24, kPageWidth - 128, 18));

    m_downloadProgressBar = MakeBar(m_backgroundView, "downloadProgressBar");
    m_downloadProgressBar->setRange(0, 100);
    m_downloadProgressBar->setValue(0);

    m_installationProgressBar = MakeBar(m_backgroundView, "installationProgressBar");
    m_installationProgressBar->setRange(0, 0);
    m_installationProgressBar->hide();

    m_imageView = new RoundedView(12, 0, m_backgroundView);
    m_imageView->setObjectName(QStringLiteral("pageImage"));
    m_imageView->setGeometry(PageFrame(24, 80, kPageWidth - 48, kPageHeight - 104));
}

void InstallPageView::SetImage(const QByteArray& data)
{
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data)) {
        return;
    }
    m_imageView->SetPixmap(QPixmap::fromImage(image));
}

void InstallPageView::SetProgress(std::uint64_t percent)
{
    if (percent >= 100) {
        ShowInstallationProgressBar();
        return;
    }
    m_downloadProgressBar->setValue(static_cast<int>(percent));
    m_downloadProgress->setText(PercentText(percent));
}

void InstallPageView::ShowInstallationProgressBar()
{
    m_isDownloading = false;
    m_downloadProgressBar->hide();
    m_downloadProgress->hide();
    // A range of 0 to 0 makes the bar busy; it animates while shown.
    m_installationProgressBar->show();
    m_installationProgress->setText(WindowText(TranslaterText::CopyingFiles));
}

void InstallPageView::UpdateLocale()
{
    m_installationProgress->setText(WindowText(m_isDownloading ? TranslaterText::InstallingPleaseWait
                                                               : TranslaterText::CopyingFiles));
}

} // namespace Korvel
