/*
 * Turns a plain text label into a clickable control that reports mouse and keyboard use through
 * the single signal Activated. Keys and mouse buttons it does not handle go on to QLabel.
 */
#include "splash/LinkLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace Korvel {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

LinkLabel::~LinkLabel() = default;

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Holding the key down activates once; the repeats are still accepted below, so they do
        // not travel on to the parent widget.
        if (!event->isAutoRepeat()) {
            emit Activated();
        }
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit Activated();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event)
{
    // The text is painted first, so the frame lies over it.
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The style draws the frame only after a focus change by the keyboard,
    // as it does for buttons.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace Korvel
