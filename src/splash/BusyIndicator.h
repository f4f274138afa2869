#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace Korvel {

// An indeterminate bar for work without a known end: a short block that
// keeps sweeping across a faint track, so that it never reads as a bar that
// is full. It runs while it is on screen.
class BusyIndicator : public QProgressBar {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    ~BusyIndicator() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_frames;
    QElapsedTimer m_clock;
};

} // namespace Korvel
