#include "splash/BusyIndicator.h"

#include <QPainter>
#include <QPainterPath>

namespace Korvel {

namespace {

// One sweep of the block from the left edge to beyond the right one.
constexpr qint64 kSweepMilliseconds = 1500;
constexpr int kFrameMilliseconds = 30;
// The block's share of the track's width.
constexpr double kBlockShare = 0.25;

} // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    // No value: the bar only says that work goes on.
    setRange(0, 0);
    m_frames.setInterval(kFrameMilliseconds);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

BusyIndicator::~BusyIndicator() = default;

void BusyIndicator::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    m_frames.start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    m_frames.stop();
}

void BusyIndicator::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;

    QColor trackColour = palette().color(QPalette::Mid);
    trackColour.setAlphaF(0.35F);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, radius, radius);

    // The block enters at the left edge and leaves at the right one.
    const qreal block = track.width() * kBlockShare;
    const qreal phase = static_cast<qreal>(m_clock.elapsed() % kSweepMilliseconds) / kSweepMilliseconds;
    const qreal left = -block + phase * (track.width() + block);
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    painter.setClipPath(clip);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(left, track.top(), block, track.height()), radius, radius);
}

} // namespace Korvel
