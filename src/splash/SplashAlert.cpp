/*
 * Builds a message sheet with a row of buttons and reports the chosen one as a number. Setup comes
 * first: the message, the buttons and, if wanted, the answer for Esc; ShowSheet then hands the
 * sheet to its layer and returns without waiting for an answer. Clicks, Esc and close requests all
 * meet in Answer, which takes the sheet off the layer and emits Answered. The sheet can be shown
 * again afterwards unless WA_DeleteOnClose is set.
 */
#include "splash/SplashAlert.h"

#include "splash/BundleIcon.h"
#include "splash/SheetLayer.h"

#include <glog/logging.h>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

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
        // As a badge the sign is 24 pixels wide and drawn from (24, 24). Without a bundle icon it
        // takes all 48 from (0, 0), whatever the style, so that the icon's place is not left
        // empty.
        const int badge = bundleIcon.isNull() ? kIconSize : kIconSize / 2;
        const QPixmap caution = widgetStyle.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(badge, badge);
        painter.drawPixmap(QRect(kIconSize - badge, kIconSize - badge, badge, badge), caution);
    }
    return icon;
}

} // namespace

SplashAlert::SplashAlert(SheetLayer* layer, Style style) : QWidget(layer), m_layer(layer)
{
    setObjectName(QStringLiteral("splashAlert"));
    // A window of its own inside the installer's window; its ancestors stay
    // as they are (the page keeps drawing into the window's surface).
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAutoFillBackground(true);
    // Hidden explicitly, so that showing the layer for another sheet does not bring this one up
    // too.
    hide();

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

    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(8);
    m_buttonRow->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(20);
    layout->addLayout(top);
    layout->addLayout(m_buttonRow);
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
    // Answers follow the order of the calls: the third button gets FirstButtonAnswer + 2. The
    // count must be read before the button joins m_buttons.
    const int answer = FirstButtonAnswer + static_cast<int>(m_buttons.size());
    auto* button = new QPushButton(title, this);
    button->setObjectName(QStringLiteral("alertButton%1").arg(answer));
    button->setFont(FontOfSize(13, false));
    button->setMinimumWidth(88);
    // Return and Space press the button with the focus, which is drawn as
    // the one they press.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, answer] { Answer(answer); });
    m_buttonRow->addWidget(button);
    m_buttons.push_back(button);
    return button;
}

void SplashAlert::SetEscapeAnswer(int answer)
{
    // A negative value means that Esc and close requests have no answer.
    m_escapeAnswer = answer;
}

void SplashAlert::ShowSheet()
{
    LOG(INFO) << "Sheet " << objectName().toStdString() << " shown";
    m_layer->Present(this);
}

void SplashAlert::FocusFirstButton()
{
    if (!m_buttons.empty()) {
        m_buttons.front()->setFocus(Qt::OtherFocusReason);
    }
}

void SplashAlert::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_escapeAnswer >= 0) {
            Answer(m_escapeAnswer);
        }
        // Esc ends here even without an answer and is not passed on to the base class.
        return;
    }
    QWidget::keyPressEvent(event);
}

void SplashAlert::closeEvent(QCloseEvent* event)
{
    // Only a button (or Esc, where it has an answer) takes a sheet away.
    event->ignore();
    if (m_escapeAnswer >= 0) {
        Answer(m_escapeAnswer);
    }
}

void SplashAlert::paintEvent(QPaintEvent* /*event*/)
{
    // The background is filled already; a thin border sets the sheet off the page.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // drawRect reaches one pixel beyond the given width and height; without the -1 the right and
    // bottom lines would fall outside the sheet.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool SplashAlert::focusNextPrevChild(bool next)
{
    if (m_buttons.empty()) {
        // Returning true without moving the focus keeps Tab from leading out of the sheet to the
        // page.
        return true;
    }
    const auto count = static_cast<int>(m_buttons.size());
    const auto focused = std::find(m_buttons.begin(), m_buttons.end(), focusWidget());
    int index = focused == m_buttons.end() ? -1 : static_cast<int>(focused - m_buttons.begin());
    // With three buttons, Tab on the last gives (2 + 1) % 3 = 0 and Backtab on the first gives (0
    // + 2) % 3 = 2. With no button focused, Tab starts at the first and Backtab at the last.
    index = index < 0 ? (next ? 0 : count - 1) : (index + (next ? 1 : count - 1)) % count;
    m_buttons[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SplashAlert::Answer(int answer)
{
    // A sheet that is already off the screen takes no further answer, so each showing is answered
    // at most once.
    if (isHidden()) {
        return;
    }
    LOG(INFO) << "Sheet " << objectName().toStdString() << " answered " << answer;
    // Dismissing comes before the signal, so a slot finds this sheet gone and can present the next
    // one.
    m_layer->Dismiss(this);
    emit Answered(answer);
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        // Deletion waits for the event loop, because this can run inside the clicked signal of the
        // sheet's own child button.
        deleteLater();
    }
}

} // namespace Korvel
