/*
 * Stacks the start, installation and licence pages in one fixed-size widget and passes calls from
 * the window down to them. Signals travel the other way: those of the start and licence pages are
 * connected straight to signals of this class. Nothing here changes the page in response to them,
 * so a page switch takes a call to SetPage.
 */
#include "splash/ViewController.h"

#include "splash/EULAPageView.h"
#include "splash/InstallPageView.h"
#include "splash/PageGeometry.h"
#include "splash/StartPageView.h"

#include <QStackedWidget>

namespace Korvel {

ViewController::ViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewController"));
    setFixedSize(kPageWidth, kPageHeight);

    m_startPage = new StartPageView;
    m_installPage = new InstallPageView;
    m_eulaPage = new EULAPageView;

    m_tabView = new QStackedWidget(this);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    m_tabView->setGeometry(0, 0, kPageWidth, kPageHeight);
    // The order of insertion must match PageIndex, whose values serve as stack indexes. The stack
    // also becomes the parent of the pages, which were created without one.
    m_tabView->addWidget(m_startPage);
    m_tabView->addWidget(m_installPage);
    m_tabView->addWidget(m_eulaPage);
    m_tabView->setCurrentIndex(StartPage);

    connect(m_startPage, &StartPageView::StartRequested, this, &ViewController::StartButtonPressed);
    connect(m_startPage, &StartPageView::EulaRequested, this, &ViewController::EulaShown);
    connect(m_startPage, &StartPageView::ConsentChanged, this, &ViewController::ConsentCheckboxStateChanged);
    // Accepting the licence raises the same signal as Install on the start page, so the receiver
    // handles both alike.
    connect(m_eulaPage, &EULAPageView::Accepted, this, &ViewController::StartButtonPressed);
    connect(m_eulaPage, &EULAPageView::BackRequested, this, &ViewController::EulaHidden);
}

ViewController::~ViewController() = default;

void ViewController::SetPage(unsigned index)
{
    // An index of 3 or more keeps the current page.
    if (index < static_cast<unsigned>(m_tabView->count())) {
        m_tabView->setCurrentIndex(static_cast<int>(index));
    }
}

int ViewController::CurrentPage() const
{
    return m_tabView->currentIndex();
}

void ViewController::SetImage(unsigned kind, const QByteArray& data)
{
    if (kind == InstallImage) {
        m_installPage->SetImage(data);
    }
}

void ViewController::SetProgress(std::int64_t percent)
{
    // A negative percent counts as more than 100.
    m_installPage->SetProgress(static_cast<std::uint64_t>(percent));
}

void ViewController::ShowInstallation()
{
    m_installPage->ShowInstallationProgressBar();
}

void ViewController::UpdateInstallerInfo()
{
    m_startPage->UpdateInstallerInfo();
}

void ViewController::UpdateLocale()
{
    m_startPage->UpdateLocale();
    m_installPage->UpdateLocale();
    m_eulaPage->UpdateLocale();
}

bool ViewController::ConsentCheckboxState() const
{
    return m_startPage != nullptr && m_startPage->AcceptEulaState();
}

} // namespace Korvel
