#pragma once

#include <QWidget>

#include <cstdint>

class QByteArray;
class QStackedWidget;

namespace Korvel {

class EULAPageView;
class InstallPageView;
class StartPageView;

// The window's content: the start, installation and licence pages stacked
// without visible tabs. The window switches pages on the user's actions.
class ViewController : public QWidget {
    Q_OBJECT

public:
    enum PageIndex : int {
        StartPage = 0,
        InstallPage = 1,
        EulaPage = 2,
    };

    // The image kinds that the window hands over.
    enum ImageKind : unsigned {
        InstallImage = 1,
        MainImage = 3,
    };

    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    void SetPage(unsigned index);
    int CurrentPage() const;
    // Only the installation image is shown; other kinds are ignored.
    void SetImage(unsigned kind, const QByteArray& data);
    void SetProgress(std::int64_t percent);
    // From now on the installation page shows the running installation.
    void ShowInstallation();
    void UpdateInstallerInfo();
    void UpdateLocale();
    bool ConsentCheckboxState() const;

signals:
    // Page actions, for the window to handle.
    void StartButtonPressed();
    void EulaShown();
    void EulaHidden();
    void ConsentCheckboxStateChanged();

private:
    QStackedWidget* m_tabView = nullptr;
    StartPageView* m_startPage = nullptr;
    InstallPageView* m_installPage = nullptr;
    EULAPageView* m_eulaPage = nullptr;
};

} // namespace Korvel
