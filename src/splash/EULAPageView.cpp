/*
 * Shows the licence text in a rounded, scrolling frame with an accept and a back button, whose
 * clicks leave the page as its signals Accepted and BackRequested. Setup builds the widgets once,
 * and UpdateLocale fills in the texts and can run again for another language. The text colour is
 * set explicitly, so changeEvent renews it when the palette changes.
 */
#include "splash/EULAPageView.h"

#include "splash/Appearance.h"
#include "splash/PageGeometry.h"
#include "splash/RoundedView.h"
#include "splash/WindowText.h"
#include "utils/Settings.h"
#include "utils/Translater.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace Korvel {

namespace {

constexpr int kButtonWidth = 93;
constexpr int kButtonGap = 8;

QFont FontOfSize(int pixelSize)
{
    QFont font;
    font.setPixelSize(pixelSize);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int x)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(FontOfSize(13));
    // Return presses the button with the focus, as Space does.
    button->setAutoDefault(true);
    button->setGeometry(PageFrame(x, 32, kButtonWidth, 30));
    return button;
}

} // namespace

EULAPageView::EULAPageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("eulaPage"));
    setFixedSize(kPageWidth, kPageHeight);
    Setup();
    // Setup must have run: it creates both buttons.
    connect(m_acceptButton, &QPushButton::clicked, this, &EULAPageView::Accepted);
    connect(m_stepBackButton, &QPushButton::clicked, this, &EULAPageView::BackRequested);
}

EULAPageView::~EULAPageView() = default;

void EULAPageView::Setup()
{
    m_backgroundView = new QWidget(this);
    m_backgroundView->setGeometry(0, 0, kPageWidth, kPageHeight);

    // The rounded border is drawn around the text; the text view inside is
    // inset so that neither the text nor its scroller reaches the corners.
    m_eulaScrollView = new RoundedView(12, 1, m_backgroundView);
    m_eulaScrollView->setObjectName(QStringLiteral("eulaScrollView"));
    // Leaves 24 at both sides, and runs from 80 to kPageHeight - 24. The buttons span 32 to 62,
    // which keeps 18 between them and the frame.
    m_eulaScrollView->setGeometry(PageFrame(24, 80, kPageWidth - 48, kPageHeight - 104));
    auto* layout = new QVBoxLayout(m_eulaScrollView);
    layout->setContentsMargins(6, 8, 6, 8);

    m_eula = new QPlainTextEdit(m_eulaScrollView);
    m_eula->setObjectName(QStringLiteral("eula"));
    m_eula->setReadOnly(true);
    // The text cannot be selected, but the wheel and the scroll bar still move it.
    m_eula->setTextInteractionFlags(Qt::NoTextInteraction);
    m_eula->setFrameShape(QFrame::NoFrame);
    m_eula->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_eula->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_eula->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_eula->setFont(FontOfSize(11));
    m_eula->document()->setDocumentMargin(6);
    m_eula->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_eula);

    // Centres the pair, 2 * 93 + 8 = 194 wide. On a page of 600 the first would start at 203 and
    // the second at 304, ending at 397 with 203 left over.
    const int buttonsLeft = (kPageWidth - 2 * kButtonWidth - kButtonGap) / 2;
    m_acceptButton = MakeButton(m_backgroundView, "eulaOkButton", buttonsLeft);
    m_stepBackButton = MakeButton(m_backgroundView, "eulaBackButton", buttonsLeft + kButtonWidth + kButtonGap);

    // Comes last, since it writes to the text view and both buttons.
    UpdateLocale();
}

void EULAPageView::UpdateLocale()
{
    // QString::fromUtf8 replaces bytes that are no UTF-8 with U+FFFD, so a
    // damaged file still shows everything that can be read.
    const std::string eula = Util::ReadEula(Settings::CurrentLocale());
    m_eula->setPlainText(QString::fromUtf8(eula.data(), static_cast<qsizetype>(eula.size())));
    UpdateTextColor();
    m_acceptButton->setText(WindowText(TranslaterText::EulaOk));
    m_stepBackButton->setText(WindowText(TranslaterText::Back));
}

void EULAPageView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The new colours go to m_eula and not to this widget, so handling the change does not trigger
    // it again.
    if (event->type() == QEvent::PaletteChange) {
        UpdateTextColor();
    }
}

void EULAPageView::UpdateTextColor()
{
    // Starts from the view's own palette to keep its other roles, but judges darkness by the
    // page's palette, which this method does not alter. The transparent base lets the rounded
    // frame show through.
    QPalette palette = m_eula->palette();
    palette.setColor(QPalette::Text, IsDarkAppearance(this->palette()) ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, Qt::transparent);
    m_eula->setPalette(palette);
}

} // namespace Korvel
