#include "splash/StartPageView.h"

#include "splash/BundleIcon.h"
#include "splash/BusyIndicator.h"
#include "splash/LinkLabel.h"
#include "splash/PageGeometry.h"
#include "splash/WindowText.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Translater.h"
#include "utils/Utils.h"

#include <boost/filesystem/path.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <string>

namespace Korvel {

namespace {

// The product name is fixed; the configuration's display name is not shown.
constexpr const char* kProductName = "Korvel Zentaro";

// Widths of the two rows that are centred on the page: the icon row leaves
// 222 points for the name, the consent row 98 points for the label.
constexpr int kNameRowWidth = 222;
constexpr int kConsentRowWidth = 98;

QFont FontOfSize(int pixelSize, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// The stored product version; "" when unset. The window reads it leniently:
// a stored value of another type shows as no version.
std::string ProductVersion()
{
    return LenientSettingOr<std::string>(Settings::ProductVersion, std::string());
}

} // namespace

StartPageView::StartPageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startPage"));
    setFixedSize(kPageWidth, kPageHeight);
    SetupUi();
    Settings::Set(Settings::InstallFolder, Util::GetApplicationsFolder());
}

StartPageView::~StartPageView() = default;

void StartPageView::SetupUi()
{
    m_backgroundView = new QWidget(this);
    m_backgroundView->setGeometry(0, 0, kPageWidth, kPageHeight);

    // Created in the order in which they are stacked on the page.
    m_loadingIndicator = new BusyIndicator(m_backgroundView);
    m_loadingIndicator->setObjectName(QStringLiteral("loadingIndicator"));
    // A thin running bar, centred in its 30-point frame.
    m_loadingIndicator->setGeometry(PageFrame(180, 200, 280, 30).adjusted(0, 12, 0, -12));

    m_installerName = MakeLabel(m_backgroundView, "installerName", FontOfSize(18, true));
    m_installerName->setText(QString::fromUtf8(kProductName));
    const int nameWidth = m_installerName->fontMetrics().horizontalAdvance(m_installerName->text()) + 2;
    const int nameOffset = (kNameRowWidth - nameWidth) / 2;
    m_installerName->setGeometry(PageFrame(241 + nameOffset, 329, nameWidth, 24));

    m_installerVersion = MakeLabel(m_backgroundView, "installerVersion", FontOfSize(12));
    m_installerVersion->setText(QString::fromStdString(ProductVersion()));
    m_installerVersion->setGeometry(PageFrame(241 + nameOffset, 307, 222, 18));

    m_icon = new QLabel(m_backgroundView);
    m_icon->setObjectName(QStringLiteral("installerIcon"));
    m_icon->setScaledContents(true);
    m_icon->setGeometry(PageFrame(177 + nameOffset, 306, 48, 48));
    const QPixmap icon = LoadBundleIcon();
    if (!icon.isNull()) {
        m_icon->setPixmap(icon);
    }

    m_localeLabel = MakeLabel(m_backgroundView, "localeLabel", FontOfSize(12));
    m_localeLabel->setText(WindowText(TranslaterText::SelectLanguage));
    m_localeLabel->setGeometry(PageFrame(238, 240, 164, 18));

    // Each language is listed under its own name, in the order of the codes.
    m_localeSelector = new QComboBox(m_backgroundView);
    m_localeSelector->setObjectName(QStringLiteral("localeSelector"));
    m_localeSelector->setFont(FontOfSize(13));
    m_localeSelector->setEditable(false);
    // Only a deliberate choice changes the language: the wheel turns the box
    // only once it has the focus (eventFilter), and does not give it the focus.
    m_localeSelector->setFocusPolicy(Qt::StrongFocus);
    m_localeSelector->installEventFilter(this);
    m_localeSelector->setGeometry(PageFrame(238, 198, 164, 34));
    for (const std::string& code : Translater::GetLocales()) {
        m_localeSelector->addItem(
            QString::fromStdString(Translater::GetLocalizedText(TranslaterText::LanguageName, code)),
            QString::fromStdString(code));
    }
    const std::string& defaultLocale = Translater::GetDefaultLocale();
    Settings::Set(Settings::Locale, std::string(defaultLocale));
    m_localeSelector->setCurrentIndex(m_localeSelector->findText(
        QString::fromStdString(Translater::GetLocalizedText(TranslaterText::LanguageName, defaultLocale))));
    // Connected only now, so that filling and preselecting write no setting.
    connect(m_localeSelector, qOverload<int>(&QComboBox::currentIndexChanged), this, &StartPageView::OnLocaleSelected);

    m_installButton = new QPushButton(WindowText(TranslaterText::Install), m_backgroundView);
    m_installButton->setObjectName(QStringLiteral("installButton"));
    m_installButton->setFont(FontOfSize(13));
    m_installButton->setEnabled(false);
    m_installButton->setGeometry(PageFrame(270, 132, 100, 34));
    // Return presses it when it has the focus, as Space does.
    m_installButton->setAutoDefault(true);
    connect(m_installButton, &QPushButton::clicked, this, &StartPageView::StartRequested);

    m_eulaAcceptLabel = new LinkLabel(m_backgroundView);
    m_eulaAcceptLabel->setObjectName(QStringLiteral("eulaAcceptLabel"));
    m_eulaAcceptLabel->setFont(FontOfSize(12));
    connect(m_eulaAcceptLabel, &LinkLabel::Activated, this, &StartPageView::EulaRequested);

    m_eulaAcceptButton = new QCheckBox(m_backgroundView);
    m_eulaAcceptButton->setObjectName(QStringLiteral("eulaAcceptButton"));
    m_eulaAcceptButton->setChecked(false);
    connect(m_eulaAcceptButton, &QCheckBox::clicked, this, [this] {
        UpdateInstallButtonState();
        emit ConsentChanged();
    });
    // Tab goes from the checkbox to the link beside it, as they are read.
    setTabOrder(m_eulaAcceptButton, m_eulaAcceptLabel);

    UpdateEulaPosition();

    m_localeLabel->hide();
    m_localeSelector->hide();
    m_installButton->hide();
    m_eulaAcceptLabel->hide();
    m_eulaAcceptButton->hide();
}

void StartPageView::UpdateEulaPosition()
{
    // The consent text is one link: drawn in the palette's link colour and
    // underlined; activated, it opens the licence page.
    m_eulaAcceptLabel->setText(WindowText(TranslaterText::AcceptEula));
    QPalette palette = m_eulaAcceptLabel->palette();
    palette.setColor(QPalette::WindowText, this->palette().color(QPalette::Link));
    m_eulaAcceptLabel->setPalette(palette);
    QFont font = m_eulaAcceptLabel->font();
    font.setUnderline(true);
    m_eulaAcceptLabel->setFont(font);

    const int labelWidth = m_eulaAcceptLabel->fontMetrics().horizontalAdvance(m_eulaAcceptLabel->text()) + 2;
    const int offset = (kConsentRowWidth - labelWidth) / 2;
    m_eulaAcceptLabel->setGeometry(PageFrame(282 + offset, 38, labelWidth, 16));
    m_eulaAcceptButton->setGeometry(PageFrame(260 + offset, 38, 16, 16));
}

void StartPageView::UpdateInstallerInfo()
{
    m_loadingIndicator->hide();
    UpdateInstallButtonState();
    UpdateLocale();
    m_localeLabel->show();
    m_localeSelector->show();
    m_installButton->show();
    m_eulaAcceptLabel->show();
    m_eulaAcceptButton->show();
}

void StartPageView::UpdateLocale()
{
    m_installerVersion->setText(FillPlaceholder(WindowText(TranslaterText::Version),
                                                QStringLiteral("__PRODUCT_VERSION__"),
                                                QString::fromStdString(ProductVersion())));
    m_localeLabel->setText(WindowText(TranslaterText::SelectLanguage));
    m_installButton->setText(WindowText(TranslaterText::Install));
    UpdateEulaPosition();
}

void StartPageView::UpdateInstallButtonState()
{
    m_installButton->setEnabled(AcceptEulaState());
}

bool StartPageView::AcceptEulaState() const
{
    return m_eulaAcceptButton->isChecked();
}

void StartPageView::OnLocaleSelected(int index)
{
    const QString code = m_localeSelector->itemData(index).toString();
    if (!code.isEmpty()) {
        Settings::Set(Settings::Locale, code.toStdString());
    }
}

void StartPageView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        UpdateEulaPosition();
    }
}

bool StartPageView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_localeSelector && event->type() == QEvent::Wheel && !m_localeSelector->hasFocus()) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Korvel
