#pragma once

#include <QPointer>
#include <QWidget>

namespace Korvel {

class SplashAlert;

// The layer of the installer window that holds its sheets. It covers the
// whole window and is shown only while a sheet is up: it dims the page,
// draws the sheets' shadows and swallows every mouse and wheel event aimed
// at the page, so that the page takes no input until the last sheet is
// answered. Sheets hang from the top edge of the window's content, centred,
// the newest above the others; being part of the window they move with it
// and have no title bar of their own.
class SheetLayer : public QWidget {
    Q_OBJECT

public:
    explicit SheetLayer(QWidget* window);
    ~SheetLayer() override;

    // Puts the sheet on screen above the others, with its first button focused.
    void Present(SplashAlert* sheet);
    // The sheet has left the screen: the next sheet down, or the page when
    // none is left, gets the keyboard focus back.
    void Dismiss(SplashAlert* sheet);
    bool HasSheetOnScreen() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SplashAlert* TopSheet() const;

    // The page's focus before the first sheet came up.
    QPointer<QWidget> m_pageFocus;
};

} // namespace Korvel
