#pragma once

#include <QPixmap>
#include <QWidget>

namespace Korvel {

// A view with rounded corners that clips what it draws: an optional image
// scaled to fill the view and an optional border in the palette's colours.
class RoundedView : public QWidget {
    Q_OBJECT

public:
    RoundedView(int cornerRadius, int borderWidth, QWidget* parent = nullptr);
    ~RoundedView() override;

    void SetPixmap(const QPixmap& pixmap);
    const QPixmap& Pixmap() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int m_cornerRadius;
    const int m_borderWidth;
    QPixmap m_pixmap;
};

} // namespace Korvel
