/*
 * Paints an image and a border along one shared rounded path, so both follow the same corners.
 */
#include "splash/RoundedView.h"

#include <QPainter>
#include <QPainterPath>

namespace Korvel {

RoundedView::RoundedView(int cornerRadius, int borderWidth, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius), m_borderWidth(borderWidth)
{}

RoundedView::~RoundedView() = default;

void RoundedView::SetPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
}

const QPixmap& RoundedView::Pixmap() const
{
    return m_pixmap;
}

void RoundedView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A pen straddles its path, so half its width is kept free: a border of 2 insets by 1 and
    // stays inside the widget.
    const qreal inset = m_borderWidth / 2.0;
    const QRectF outline = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(outline, m_cornerRadius, m_cornerRadius);
    if (!m_pixmap.isNull()) {
        painter.save();
        // The clip is undone before the border is drawn, or it would cut off the stroke's outer
        // half.
        painter.setClipPath(path);
        painter.drawPixmap(rect(), m_pixmap);
        painter.restore();
    }
    if (m_borderWidth > 0) {
        painter.setPen(QPen(palette().color(QPalette::Mid), m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

} // namespace Korvel
