#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace Korvel {

class BusyIndicator;
class LinkLabel;
// The start page: product name, version and icon, the language box, the
// consent checkbox with the licence link, and Install. Until the installer
// information arrives it shows only the name, the icon and a waiting bar.
class StartPageView : public QWidget {
    Q_OBJECT

public:
    // Also writes the Locale (the default locale) and InstallFolder settings.
    explicit StartPageView(QWidget* parent = nullptr);
    ~StartPageView() override;

    void UpdateInstallerInfo();
    void UpdateLocale();
    bool AcceptEulaState() const;

signals:
    void StartRequested();
    void EulaRequested();
    // The user ticked or unticked the consent checkbox.
    void ConsentChanged();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetupUi();
    void UpdateEulaPosition();
    void UpdateInstallButtonState();
    void OnLocaleSelected(int index);

    QWidget* m_backgroundView = nullptr;
    BusyIndicator* m_loadingIndicator = nullptr;
    QLabel* m_installerName = nullptr;
    QLabel* m_installerVersion = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_localeLabel = nullptr;
    QComboBox* m_localeSelector = nullptr;
    QPushButton* m_installButton = nullptr;
    QCheckBox* m_eulaAcceptButton = nullptr;
    LinkLabel* m_eulaAcceptLabel = nullptr;
};

} // namespace Korvel
