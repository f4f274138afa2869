#include "splash/SheetLayer.h"

#include "splash/SplashAlert.h"

#include <QEvent>
#include <QPainter>

namespace Korvel {

namespace {

// A light dim over the page says that it waits for the sheet.
constexpr QColor kDim(0, 0, 0, 36);
constexpr int kShadowDepth = 6;

} // namespace

SheetLayer::SheetLayer(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("sheetLayer"));
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    hide();
}

SheetLayer::~SheetLayer() = default;

void SheetLayer::Present(SplashAlert* sheet)
{
    if (!isVisible()) {
        m_pageFocus = window()->focusWidget();
    }
    setGeometry(parentWidget()->rect());
    sheet->adjustSize();
    sheet->move((width() - sheet->width()) / 2, 0);
    show();
    raise();
    sheet->show();
    sheet->raise();
    // Each showing starts on the first button, whatever was pressed last time.
    sheet->FocusFirstButton();
    update();
}

void SheetLayer::Dismiss(SplashAlert* sheet)
{
    sheet->hide();
    if (SplashAlert* next = TopSheet()) {
        next->FocusFirstButton();
        update();
        return;
    }
    hide();
    if (m_pageFocus) {
        m_pageFocus->setFocus(Qt::OtherFocusReason);
    }
    m_pageFocus = nullptr;
}

bool SheetLayer::HasSheetOnScreen() const
{
    return TopSheet() != nullptr;
}

SplashAlert* SheetLayer::TopSheet() const
{
    // raise() moves a sheet to the end of the children: the last one shown is on top.
    const QObjectList& sheets = children();
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
        auto* sheet = qobject_cast<SplashAlert*>(*it);
        if (sheet != nullptr && !sheet->isHidden()) {
            return sheet;
        }
    }
    return nullptr;
}

bool SheetLayer::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        // Aimed at the page under the sheets: nobody gets it.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void SheetLayer::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), kDim);
    // A soft shadow below and beside each sheet, darker near its edge.
    for (QObject* child : children()) {
        auto* sheet = qobject_cast<SplashAlert*>(child);
        if (sheet == nullptr || sheet->isHidden()) {
            continue;
        }
        for (int step = kShadowDepth; step > 0; --step) {
            const QRect shadow = sheet->geometry().adjusted(-step, 0, step, step);
            painter.fillRect(shadow, QColor(0, 0, 0, 10));
        }
    }
}

} // namespace Korvel
