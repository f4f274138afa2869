/*
 * Runs the installer window as a two-step relay between the logic and the pages. The Set*
 * operations only store values under m_storeLock, and nothing on screen changes until the matching
 * Update* operation copies the value out and passes it to the view controller. Sheets go the other
 * way: a Show* call returns at once, and the pressed button comes back later through Answered,
 * which is turned into an observer call. Two sheets are built once and reused, each with an atomic
 * flag that also stops the store operation behind its text; the others are made per showing and
 * delete themselves on close.
 */
#include "splash/SplashImpl.h"

#include "splash/BundleIcon.h"
#include "splash/ISplash.h"
#include "splash/PageGeometry.h"
#include "splash/SheetLayer.h"
#include "splash/SplashAlert.h"
#include "splash/ViewController.h"
#include "splash/WindowText.h"
#include "utils/ScopeExitFunctionWrapper.h"
#include "utils/Translater.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace Korvel {

namespace {

// Key shared by SetImage and StoredImage, so both sides must go through here; page 2 gives
// "pageId_2".
std::string ImageKey(int page)
{
    return "pageId_" + std::to_string(page);
}

// With CustomizeWindowHint Qt adds no default title bar controls, so just the hints listed here
// appear and there is no maximise button. ApplyCloseButton later switches the close hint on and
// off.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint;

} // namespace

// The observer is neither owned nor checked for null, so it must stay valid for as long as sheets
// can be answered or page actions can arrive.
SplashImpl::SplashImpl(ISplashEventObserver* observer) : QWidget(nullptr, kWindowFlags), m_observer(observer)
{
    setObjectName(QStringLiteral("splashWindow"));
    setFixedSize(kContentWidth, kContentHeight);
    const QPixmap icon = LoadBundleIcon();
    if (!icon.isNull()) {
        setWindowIcon(QIcon(icon));
    }

    m_sheetLayer = new SheetLayer(this);

    // The button titles of the two reusable sheets are taken now, once.
    m_notEnoughDiskSpaceDialog = new SplashAlert(m_sheetLayer, SplashAlert::Style::Informational);
    m_notEnoughDiskSpaceDialog->setObjectName(QStringLiteral("notEnoughDiskSpaceDialog"));
    // The order of the AddButton calls fixes the answer codes: Cancel is 1000 and TryAgain is
    // 1001. Reordering them means changing the comparisons in the handler below. No escape answer
    // is set, so the user has to pick a button.
    m_notEnoughDiskSpaceDialog->AddButton(WindowText(TranslaterText::Cancel));
    m_notEnoughDiskSpaceDialog->AddButton(WindowText(TranslaterText::TryAgain));
    connect(m_notEnoughDiskSpaceDialog, &SplashAlert::Answered, this, [this](int answer) {
        // The flag falls when the handler is left, not before, so while the observer call runs
        // SetDisk still drops its values and another request for this sheet is ignored.
        ScopeExitFunctionWrapper hidden([this] { m_notEnoughSpaceDialogVisible = false; });
        if (answer == SplashAlert::FirstButtonAnswer) {
            m_observer->OnExitButtonPressed();
        } else if (answer == SplashAlert::FirstButtonAnswer + 1) {
            m_observer->OnRetryPressed();
        }
    });

    m_retryDialog = new SplashAlert(m_sheetLayer, SplashAlert::Style::Informational);
    m_retryDialog->setObjectName(QStringLiteral("retryDialog"));
    // The order differs from the disk-space sheet: here TryAgain is 1000, Skip is 1001 and Cancel
    // is 1002.
    m_retryDialog->AddButton(WindowText(TranslaterText::TryAgain));
    m_retryDialog->AddButton(WindowText(TranslaterText::Skip));
    m_retryDialog->AddButton(WindowText(TranslaterText::Cancel));
    connect(m_retryDialog, &SplashAlert::Answered, this, [this](int answer) {
        ScopeExitFunctionWrapper hidden([this] { m_retryDialogVisible = false; });
        if (answer == SplashAlert::FirstButtonAnswer) {
            // Both reusable sheets report a retry through the same observer call, which does not
            // say which sheet it came from.
            m_observer->OnRetryPressed();
        } else if (answer == SplashAlert::FirstButtonAnswer + 1) {
            m_observer->OnSkipPressed();
        } else if (answer == SplashAlert::FirstButtonAnswer + 2) {
            m_observer->OnCancelPressed();
        }
    });
}

SplashImpl::~SplashImpl() = default;

void SplashImpl::SetViewController(ViewController* viewController)
{
    // The window becomes the Qt parent and deletes the controller with itself, so the caller must
    // not delete it as well. The pointer must not be null.
    viewController->setParent(this);
    // The pages fill the lower 440 points of the 480-point content.
    viewController->setGeometry(PageFrame(0, 0, kPageWidth, kPageHeight, kContentHeight));
    connect(viewController, &ViewController::StartButtonPressed, this, &SplashImpl::OnStartButtonPressed);
    connect(viewController, &ViewController::EulaShown, this, &SplashImpl::OnEulaShown);
    connect(viewController, &ViewController::EulaHidden, this, &SplashImpl::OnEulaHidden);
    connect(viewController, &ViewController::ConsentCheckboxStateChanged, this,
            &SplashImpl::OnConsentCheckboxStateChanged);
    m_viewController = viewController;
}

ViewController* SplashImpl::GetViewController() const
{
    return m_viewController;
}

// ---- store operations ----

void SplashImpl::SetPage(int page)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_currentPage = page;
}

void SplashImpl::SetDownloadProgress(std::int64_t percent)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_downloadProgress = percent;
}

void SplashImpl::SetCloseButtonState(int state)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_closeButtonState = state;
}

// A second image for the same page replaces the first.
void SplashImpl::SetImage(int page, std::string data)
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_images[ImageKey(page)] = std::move(data);
}

void SplashImpl::SetDisk(const std::string& /*path*/, std::int64_t required, std::int64_t available)
{
    // Figures that arrive while the sheet is up are dropped, since its message has already been
    // built from the stored ones.
    if (m_notEnoughSpaceDialogVisible) {
        return;
    }
    // Both figures change under one lock, so the sheet never combines the required space of one
    // call with the available space of another.
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_requiredSpace = required;
    m_availableSpace = available;
}

void SplashImpl::SetProduct(const std::string& product)
{
    if (m_retryDialogVisible) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_storeLock);
    m_retryProduct = product;
}

// ---- update operations ----

QByteArray SplashImpl::StoredImage(int page) const
{
    std::lock_guard<std::mutex> lock(m_storeLock);
    auto it = m_images.find(ImageKey(page));
    if (it == m_images.end()) {
        return {};
    }
    // This constructor copies the bytes, so the result stays valid after the lock is released and
    // SetImage replaces the entry.
    return QByteArray(it->second.data(), static_cast<qsizetype>(it->second.size()));
}

int SplashImpl::ShowCurrentPageImage()
{
    int page = 0;
    {
        // The lock must end with this block: StoredImage takes the same mutex, which is not
        // recursive, and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(m_storeLock);
        page = m_currentPage;
    }
    if (m_viewController != nullptr && (page == ISplash::Progress || page == ISplash::Wait)) {
        // Progress and Wait share one image slot on the installation page, so moving from one to
        // the other swaps the picture. If none was stored, an empty array is handed over.
        m_viewController->SetImage(ViewController::InstallImage, StoredImage(page));
    }
    return page;
}

void SplashImpl::UpdatePage()
{
    // Wait comes once every download has finished or an installation starts.
    if (ShowCurrentPageImage() == ISplash::Wait && m_viewController != nullptr) {
        m_viewController->ShowInstallation();
    }
}

void SplashImpl::UpdateInstallImage()
{
    ShowCurrentPageImage();
}

void SplashImpl::UpdateMainImage()
{
    if (m_viewController != nullptr) {
        // Uses the Start image whatever the current page is.
        m_viewController->SetImage(ViewController::MainImage, StoredImage(ISplash::Start));
    }
}

void SplashImpl::UpdateProgress()
{
    std::int64_t percent = 0;
    {
        // Only the copy is made under the lock; the page is updated after it, so threads that
        // store new values do not wait for widget work.
        std::lock_guard<std::mutex> lock(m_storeLock);
        percent = m_downloadProgress;
    }
    if (m_viewController != nullptr) {
        m_viewController->SetProgress(percent);
    }
}

void SplashImpl::UpdateCloseButtonState()
{
    int state = 0;
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        state = m_closeButtonState;
    }
    // A value that is neither Enabled nor Disabled leaves the button as it is.
    if (state == ISplash::Enabled) {
        ApplyCloseButton(true);
    } else if (state == ISplash::Disabled) {
        ApplyCloseButton(false);
    }
}

void SplashImpl::ApplyCloseButton(bool enabled)
{
    // Set before the early return below, because closeEvent relies on this member and not on the
    // window hints.
    m_closeButtonEnabled = enabled;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowCloseButtonHint, enabled);
    if (flags == windowFlags()) {
        return;
    }
    if (QWindow* window = windowHandle()) {
        // Changing the flags of a shown widget would recreate its native
        // window and hide it; the native window takes new hints in place.
        overrideWindowFlags(flags);
        window->setFlags(flags);
    } else {
        // No native window exists yet, so the flags simply take effect when it is created.
        setWindowFlags(flags);
    }
}

void SplashImpl::UpdateInstallerInfo()
{
    UpdateWindowTitle();
    if (m_viewController != nullptr) {
        m_viewController->UpdateInstallerInfo();
    }
}

void SplashImpl::UpdateLocale()
{
    UpdateWindowTitle();
    if (m_viewController != nullptr) {
        m_viewController->UpdateLocale();
    }
}

void SplashImpl::UpdateWindowTitle()
{
    setWindowTitle(WindowText(TranslaterText::Welcome));
}

// ---- sheets and alerts ----

std::int64_t SplashImpl::RequiredSpaceMegabytes(std::int64_t required, std::int64_t available)
{
    // Wraps like the signed difference of two byte counts on the platform,
    // without the undefined behaviour of a signed overflow.
    const auto difference =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(required) - static_cast<std::uint64_t>(available));
    // Decimal megabytes with the fraction cut off: 5700000 required and 1000000 available differ
    // by 4700000 bytes, which gives 4.
    const std::int64_t megabytes = difference / 1000000;
    // The result is never below 1, so a difference of 300000 bytes, or a negative one, still gives
    // 1.
    return megabytes >= 2 ? megabytes : 1;
}

void SplashImpl::ShowNotEnoughDiskSpaceDialog()
{
    // Tests and sets the flag in one step. It stays set until the Answered handler from the
    // constructor clears it, so requests in between do nothing.
    if (m_notEnoughSpaceDialogVisible.exchange(true)) {
        return;
    }
    std::int64_t required = 0;
    std::int64_t available = 0;
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        required = m_requiredSpace;
        available = m_availableSpace;
    }
    // The message is built here, in the language of this moment.
    m_notEnoughDiskSpaceDialog->SetMessage(
        FillPlaceholder(WindowText(TranslaterText::NotEnoughDiskSpace), QStringLiteral("__REQUIRED_SPACE__"),
                        QString::number(RequiredSpaceMegabytes(required, available))));
    m_notEnoughDiskSpaceDialog->ShowSheet();
}

void SplashImpl::ShowRetryDialog()
{
    if (m_retryDialogVisible.exchange(true)) {
        return;
    }
    // Copied out under the lock so that the text is built and the sheet shown without holding it.
    std::string product;
    {
        std::lock_guard<std::mutex> lock(m_storeLock);
        product = m_retryProduct;
    }
    m_retryDialog->SetMessage(FillPlaceholder(WindowText(TranslaterText::UnknownError),
                                              QStringLiteral("__RETRY_PRODUCT__"), QString::fromStdString(product)));
    m_retryDialog->ShowSheet();
}

void SplashImpl::ShowNoConnectionError()
{
    // Shown at most once: its answer ends the installer.
    if (m_noConnectionDialogVisible.exchange(true)) {
        return;
    }
    auto* alert = new SplashAlert(m_sheetLayer, SplashAlert::Style::Warning);
    alert->setObjectName(QStringLiteral("noConnectionDialog"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->SetMessage(WindowText(TranslaterText::NoConnection));
    alert->AddButton(WindowText(TranslaterText::Ok));
    // With a single button and no escape answer the code carries no choice, so it is ignored.
    connect(alert, &SplashAlert::Answered, this, [this](int) { m_observer->OnExitButtonPressed(); });
    alert->ShowSheet();
}

// No flag guards this sheet; each call builds a new one.
void SplashImpl::ShowInstallerAlreadyRunningDialog(const std::string& productName)
{
    auto* alert = new SplashAlert(m_sheetLayer, SplashAlert::Style::Informational);
    alert->setObjectName(QStringLiteral("installerAlreadyRunningDialog"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->SetMessage(FillPlaceholder(WindowText(TranslaterText::InstallerAlreadyRunning),
                                      QStringLiteral("__PRODUCT_DISPLAY_NAME__"), QString::fromStdString(productName)));
    alert->AddButton(WindowText(TranslaterText::Ok));
    alert->SetEscapeAnswer(SplashAlert::FirstButtonAnswer);
    // Another installer of the bundle runs: this one ends when the user has read it.
    connect(alert, &SplashAlert::Answered, this, [this](int) { m_observer->OnExitButtonPressed(); });
    alert->ShowSheet();
}

void SplashImpl::ShowCloseConfirmation()
{
    auto* alert = new SplashAlert(m_sheetLayer, SplashAlert::Style::Informational);
    alert->setObjectName(QStringLiteral("closeConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->SetMessage(WindowText(TranslaterText::CancelInstallationQuestion));
    alert->AddButton(WindowText(TranslaterText::Continue));
    alert->AddButton(WindowText(TranslaterText::Yes));
    // Esc means Continue: the installation goes on.
    alert->SetEscapeAnswer(SplashAlert::FirstButtonAnswer);
    connect(alert, &SplashAlert::Answered, this, [this](int answer) {
        // Continue, 1000, is not reported to the observer; only Yes, 1001, asks the logic to exit.
        if (answer == SplashAlert::FirstButtonAnswer + 1) {
            m_observer->OnExitButtonPressed();
        }
    });
    alert->ShowSheet();
}

void SplashImpl::closeEvent(QCloseEvent* event)
{
    // The window never closes itself: the installer ends when the logic
    // closes it. A close request only asks the user, and only while the
    // close button is enabled and no sheet covers the window.
    event->ignore();
    // The flag is checked here as well because a close request can also come from the keyboard or
    // the window manager, not just from the title bar button.
    if (!m_closeButtonEnabled || m_sheetLayer->HasSheetOnScreen()) {
        return;
    }
    ShowCloseConfirmation();
}

// ---- window ----

void SplashImpl::CenterOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // Centres the content size, without the title bar, in the area that task bars leave free. An
    // available area of 1920 by 1040 at the origin puts the 640 by 480 window at 640, 280.
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void SplashImpl::ShowWindow()
{
    show();
    raise();
    activateWindow();
}

void SplashImpl::Close()
{
    // exit has no effect on a loop that is not running yet, so this flag is what records an early
    // close for IsClosed.
    m_closed = true;
    // exit, not quit: quit would first ask the windows to close.
    QCoreApplication::exit(0);
}

bool SplashImpl::IsClosed() const
{
    return m_closed;
}

// ---- page actions ----

void SplashImpl::OnStartButtonPressed()
{
    // The page changes before the observer is told, so whatever the observer does in response
    // meets the new page. The controller needs no null check here, as its own signal leads to this
    // method.
    m_viewController->SetPage(ViewController::InstallPage);
    m_observer->OnStartButtonPressed();
}

void SplashImpl::OnEulaShown()
{
    m_viewController->SetPage(ViewController::EulaPage);
    m_observer->OnEulaShown();
}

void SplashImpl::OnEulaHidden()
{
    m_viewController->SetPage(ViewController::StartPage);
    m_observer->OnEulaHidden();
}

void SplashImpl::OnConsentCheckboxStateChanged()
{
    // The signal carries no value, so the current state is read back from the controller.
    m_observer->OnConsentCheckboxStateChanged(m_viewController->ConsentCheckboxState());
}

} // namespace Korvel
