#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Korvel {

// A sheet of the installer window: a window-modal dialog with a message and
// buttons that answers with the code of the pressed button, 1000 for the
// first button added, 1001 for the second, and so on.
class SplashAlert : public QDialog {
    Q_OBJECT

public:
    enum class Style {
        Informational,
        Warning,
    };

    static constexpr int FirstButtonAnswer = 1000;

    SplashAlert(QWidget* window, Style style);
    ~SplashAlert() override;

    void SetMessage(const QString& message);
    QString Message() const;
    QPushButton* AddButton(const QString& title);
    // The answer that Esc or a close request gives; without one (the
    // default) the sheet can only be left through one of its buttons.
    void SetEscapeAnswer(int answer);
    // Attaches the sheet to its window without blocking the caller.
    void ShowSheet();

signals:
    void Answered(int answer);

protected:
    void reject() override;

private:
    void Answer(int answer);

    QLabel* m_message = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    int m_buttonCount = 0;
    int m_escapeAnswer = -1;
};

} // namespace Korvel
