#include "splash/SplashAlert.h"

#include "splash/BundleIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Korvel {

namespace {

constexpr int kSheetWidth = 420;
constexpr int kIconSize = 48;

QFont FontOfSize(int pixelSize, bool bold)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The application's icon; a warning carries the style's caution sign in
// its corner.
QPixmap AlertIcon(SplashAlert::Style style, const QStyle& widgetStyle)
{
    QPixmap icon(kIconSize, kIconSize);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap bundleIcon = LoadBundleIcon();
    if (!bundleIcon.isNull()) {
        painter.drawPixmap(icon.rect(), bundleIcon);
    }
    if (style == SplashAlert::Style::Warning || bundleIcon.isNull()) {
        const int badge = bundleIcon.isNull() ? kIconSize : kIconSize / 2;
        const QPixmap caution = widgetStyle.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(badge, badge);
        painter.drawPixmap(QRect(kIconSize - badge, kIconSize - badge, badge, badge), caution);
    }
    return icon;
}

} // namespace

SplashAlert::SplashAlert(QWidget* window, Style style)
    : QDialog(window)
{
    setObjectName(QStringLiteral("splashAlert"));
    setWindowModality(Qt::WindowModal);
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("alertIcon"));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setPixmap(AlertIcon(style, *this->style()));

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(FontOfSize(13, true));
    m_message->setMinimumWidth(kSheetWidth - kIconSize - 64);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_message, 1);

    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(20);
    layout->addLayout(top);
    layout->addLayout(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(kSheetWidth);
}

SplashAlert::~SplashAlert() = default;

void SplashAlert::SetMessage(const QString& message)
{
    m_message->setText(message);
}

QString SplashAlert::Message() const
{
    return m_message->text();
}

QPushButton* SplashAlert::AddButton(const QString& title)
{
    const int answer = FirstButtonAnswer + m_buttonCount++;
    auto* button = new QPushButton(title, this);
    button->setObjectName(QStringLiteral("alertButton%1").arg(answer));
    button->setFont(FontOfSize(13, false));
    button->setMinimumWidth(88);
    // The first button is the one that Return presses.
    button->setAutoDefault(false);
    button->setDefault(answer == FirstButtonAnswer);
    connect(button, &QPushButton::clicked, this, [this, answer] { Answer(answer); });
    m_buttons->addWidget(button);
    return button;
}

void SplashAlert::SetEscapeAnswer(int answer)
{
    m_escapeAnswer = answer;
}

void SplashAlert::ShowSheet()
{
    if (parentWidget() != nullptr) {
        setWindowTitle(parentWidget()->windowTitle());
    }
    open();
}

void SplashAlert::reject()
{
    // Esc and the dialog's own close request end up here.
    if (m_escapeAnswer >= 0) {
        Answer(m_escapeAnswer);
    }
}

void SplashAlert::Answer(int answer)
{
    QPointer<SplashAlert> alive(this);
    done(answer);
    if (alive) {
        emit Answered(answer);
    }
}

} // namespace Korvel
