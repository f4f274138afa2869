#pragma once

#include <QLabel>

namespace Korvel {

// A one-line text that works as a link for the mouse and the keyboard alike:
// a left click on it activates it, and it is a focus stop, drawn with a focus
// frame once the keyboard has moved the focus, that Return, Enter and Space
// activate. Its owner gives it the look of a link.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);
    ~LinkLabel() override;

signals:
    void Activated();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Korvel
