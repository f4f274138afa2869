#pragma once

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Korvel {

class SheetLayer;

// A sheet of the installer window: a panel with a message and buttons that
// hangs from the top of the window (see SheetLayer) and answers with the code
// of the pressed button, 1000 for the first button added, 1001 for the
// second, and so on. While it is up the page under it takes no input.
//
// The sheet is a native child window: part of the installer's window for the
// window manager (no title bar, nothing to minimise, moving with the window),
// and still a window of its own for tools that drive the program from outside.
class SplashAlert : public QWidget {
    Q_OBJECT

public:
    enum class Style {
        Informational,
        Warning,
    };

    static constexpr int FirstButtonAnswer = 1000;

    SplashAlert(SheetLayer* layer, Style style);
    ~SplashAlert() override;

    void SetMessage(const QString& message);
    QString Message() const;
    QPushButton* AddButton(const QString& title);
    // The answer that Esc and a close request give; without one (the
    // default) the sheet can only be left through one of its buttons.
    void SetEscapeAnswer(int answer);
    // Attaches the sheet to its window without blocking the caller; its first
    // button has the keyboard focus.
    void ShowSheet();
    void FocusFirstButton();

signals:
    void Answered(int answer);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Tab and Backtab go round the sheet's buttons and never reach the page.
    bool focusNextPrevChild(bool next) override;

private:
    void Answer(int answer);

    SheetLayer* m_layer;
    QLabel* m_message = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    std::vector<QPushButton*> m_buttons;
    int m_escapeAnswer = -1;
};

} // namespace Korvel
