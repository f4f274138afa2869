#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace Korvel {

class RoundedView;

// The licence page: the licence text of the current language with OK, which
// starts the installation, and Back, which returns to the start page.
class EULAPageView : public QWidget {
    Q_OBJECT

public:
    explicit EULAPageView(QWidget* parent = nullptr);
    ~EULAPageView() override;

    void UpdateLocale();

signals:
    void Accepted();
    void BackRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Setup();
    // White text on a dark appearance, black on a light one.
    void UpdateTextColor();

    QWidget* m_backgroundView = nullptr;
    RoundedView* m_eulaScrollView = nullptr;
    QPlainTextEdit* m_eula = nullptr;
    QPushButton* m_acceptButton = nullptr;
    QPushButton* m_stepBackButton = nullptr;
};

} // namespace Korvel
