/*
 * Builds the installer's components and runs the loop that drives them from reading the
 * configuration to the exit. Each pass looks at one atomic state, lets the components of that
 * state do their queued work, and then takes the requests left in atomic flags. The handlers
 * called from a pass change the products and call Install again, so the product list advances on
 * the logic thread without a lock. The state only moves forward, and each change wakes the
 * sleeping loop. Teardown sets the last state first, then releases the components in a fixed
 * order.
 */
#include "logic/logic/InstallerLogicImpl.h"

#include "logic/helpers/CurlShare.h"
#include "logic/helpers/SelvidProvider.h"
#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/ProductImage.h"
#include "utils/ScopeExitFunctionWrapper.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Translater.h"
#include "utils/Utils.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <exception>

#ifndef KORVEL_VERSION
#error "KORVEL_VERSION must name the installer's version"
#endif
#ifndef KORVEL_BUILD_COMMIT
#error "KORVEL_BUILD_COMMIT must name the source revision"
#endif

namespace Korvel {

namespace {

// Every producer of work for the loop wakes it (see LoopWaker), so an idle
// loop sleeps; it still looks once a second, a safety net that costs nothing.
constexpr std::chrono::seconds kIdleWait{1};

} // namespace

namespace LogicDetail {

std::int64_t ElapsedSeconds(std::chrono::steady_clock::time_point since)
{
    // The steady clock is not moved by changes of the system time. The cast drops the fraction, so
    // 2.9 seconds give 2, while 0.4 seconds give 0 and are returned as 1.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count();
    return seconds == 0 ? 1 : static_cast<std::int64_t>(seconds);
}

std::string ExitStateName(IProcessExecutorObserver::ProcessState state)
{
    // A state without a case of its own, ProgramIsRunning for one, is reported as "UNKNOWN".
    switch (state) {
    case IProcessExecutorObserver::UnknownError:
        return "UNKNOWN_ERROR";
    case IProcessExecutorObserver::InstallerPreparationCancelled:
        return "INSTALLER_PREPARATION_CANCELLED";
    case IProcessExecutorObserver::InstallerRetryCancelled:
        return "INSTALLER_RETRY_CANCELLED";
    case IProcessExecutorObserver::ProductStartedOnUninstall:
        return "PRODUCT_STARTED_ON_UNINSTALL";
    case IProcessExecutorObserver::InstallerError:
        return "INSTALLER_ERROR";
    case IProcessExecutorObserver::UninstallerError:
        return "UNINSTALLER_ERROR";
    case IProcessExecutorObserver::IncorrectPath:
        return "INCORRECT_PATH";
    default:
        return "UNKNOWN";
    }
}

std::string NeutralisedFileNamePart(const std::string& text)
{
    // Works on bytes and keeps the length: "a/b.c" becomes "a_b_c", and a letter that takes two
    // bytes in UTF-8 becomes two underscores. Different inputs can therefore give the same result,
    // and an empty text stays empty.
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // No separators, no dots (a dot would also be taken for the extension).
        const bool harmless =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        result += harmless ? c : '_';
    }
    return result;
}

} // namespace LogicDetail

InstallerLogic::Impl::Components InstallerLogic::Impl::Components::Default()
{
    // The size ceiling for images is not set here and keeps the 2 GiB given by its member
    // initializer.
    Components components;
    components.createTracker = [](std::shared_ptr<const Curl::CurlShare> share) {
        return IStatisticsTracker::Create(std::move(share));
    };
    components.createSplash = [](ISplashEventObserver& observer) { return CreateSplash(observer); };
    components.createProcessExecutor = [](IProcessExecutorObserver& observer, ProcessExecutorOptions options) {
        return GetProcessExecutor(observer, std::move(options));
    };
    components.getSelvid = [](const std::shared_ptr<IStatisticsTracker>& tracker) {
        return SelvidProvider::GetSelvid(tracker);
    };
    components.isRunningOnRosetta = [] { return Util::isRunningOnRosetta(); };
    components.freeBytes = [](const boost::filesystem::path& path) { return Util::GetDiscSpaceAvailableBytes(path); };
    components.signingKey = Util::GetProductSigningKeyPath();
    return components;
}

InstallerLogic::Impl::Impl() : Impl(Components::Default()) {}

InstallerLogic::Impl::Impl(Components parts) : components(std::move(parts))
{
    tempDir = Util::GetTempDir();
    state = Configuring;
    share = std::make_shared<const Curl::CurlShare>();
    // The tracker has to exist before the parser and the image controller, which are both handed
    // it below.
    tracker = components.createTracker(share);
    configParser = std::make_unique<ConfigParser>(static_cast<IConfigParserObserver&>(*this), tracker,
                                                  waker.WakeCallback(), share);
    splashImageController = std::make_unique<SplashImageController>(static_cast<ISplashImageControllerObserver&>(*this),
                                                                    tracker, waker.WakeCallback(), share);
    downloader = std::make_unique<Downloader>(static_cast<IDownloaderEvents&>(*this), waker.WakeCallback(), share);
    splash = components.createSplash(*this);
    ProcessExecutorOptions options;
    options.workQueued = waker.WakeCallback();
    processExecutor = components.createProcessExecutor(*this, std::move(options));
    createdAt = Clock::now();

    LOG(INFO) << "Installer started";
    LOG(INFO) << "Version: " << KORVEL_VERSION;
    LOG(INFO) << "Build commit: " << KORVEL_BUILD_COMMIT;
    // A log line never stops the start.
    LOG(INFO) << "DistribName: " << LenientSettingOr<std::string>(Settings::DistribName, std::string());
    LOG(INFO) << "Default locale: " << Translater::GetDefaultLocale() << ", available locales: ["
              << boost::algorithm::join(Translater::GetLocales(), ", ") << "]";
}

InstallerLogic::Impl::~Impl()
{
    LOG(INFO) << "InstallerLogic::Impl destruction started";
    // Reports that components make while they go away (the process runner
    // delivers the end of every child it stops) must find nothing to do.
    state = Exiting;
    // The downloader goes before the images are discarded, because it may still have their files
    // open for writing. The tracker and the window go last, so the parts released before them can
    // still reach both.
    sizeQuery.reset();
    configParser.reset();
    splashImageController.reset();
    processExecutor.reset();
    downloader.reset();
    DiscardUnfinishedImages();
    tracker.reset();
    splash.reset();
    LOG(INFO) << "InstallerLogic::Impl destructed";
}

ISplash& InstallerLogic::Impl::Splash()
{
    return *splash;
}

void InstallerLogic::Impl::StopLoop()
{
    // Does nothing when the state is already Exiting; otherwise it also wakes the loop, which then
    // ends at its next pass.
    AdvanceState(Exiting);
}

void InstallerLogic::Impl::RequestExit()
{
    OnExitButtonPressed();
}

void InstallerLogic::Impl::Start()
{
    // Set up before the first setting is read, so the window is closed and the lock released also
    // when a strict read below throws. The inner catch keeps a failing Close from skipping the
    // release or throwing a second time during unwinding.
    ScopeExitFunctionWrapper closeWindow([this] {
        try {
            splash->Close();
        } catch (const std::exception& e) {
            LOG(ERROR) << "Closing the window failed: " << e.what();
        }
        instanceLock.reset();
    });

    bundleId = StrictSetting<std::string>(Settings::BundleId);
    instanceLock = Util::CreateMutexInstance(bundleId.c_str());
    // A lock that is missing or held elsewhere does not end the run here: the result is only
    // remembered, and the loop is still entered.
    instanceLockTaken = instanceLock && instanceLock->TryLock(0);

    productDisplayName = StrictSetting<std::string>(Settings::ProductDisplayName);
    LOG(INFO) << "Product display name = " << productDisplayName;

    selvid = components.getSelvid(tracker);
    LOG(INFO) << "Selvid used: " << selvid;

    const std::string browser = Util::GetPreferredBrowserInfo().name;
    if (!browser.empty()) {
        Settings::Set(Settings::PreferredBrowser, browser);
    }
    LOG(INFO) << "Preferred browser: " << browser;

    // The window is live on the main thread during the steps above, so an exit may already have
    // been requested; the configuration is then not read at all.
    if (IsExiting()) {
        return;
    }
    LOG(INFO) << "Main loop entered";
    configParser->Start();
    // The pass comes before the wait, so work queued earlier is handled without delay. A pass that
    // moves the state to Exiting still returns true; the following one returns false and ends the
    // loop.
    while (RunPass()) {
        waker.WaitFor(kIdleWait);
    }
    LOG(INFO) << "Main loop exited";
}

bool InstallerLogic::Impl::RunPass()
{
    // The state is read once per pass, so a change made by a handler picks another case only in
    // the next pass.
    switch (state.load()) {
    case Configuring:
        configParser->DoMainThreadWork();
        splashImageController->DoMainThreadWork();
        TakeDownloadSizes();
        break;
    case StartRequested:
        // An Exit during this pass wins: nothing starts once the state has left StartRequested.
        if (ChangeState(StartRequested, Working)) {
            splashImageController->LoadProgressImages(std::move(progressImages));
            // A moved-from vector is valid but its content is unspecified; clearing it makes it
            // surely empty.
            progressImages.clear();
            splash->SetPage(ISplash::Progress);
            StartDownloadingInstallers();
            // Without a download run nothing would call the next step: a bundle
            // without products must still finish.
            if (!downloadRunning) {
                Install();
            }
        }
        break;
    case Working:
        if (downloader) {
            downloader->DoMainThreadWork();
        }
        splashImageController->DoMainThreadWork();
        processExecutor->DoMainThreadWork();
        // Comes last so that a failure deferred by the downloader's or the runner's handlers is
        // delivered in this same pass. One deferred from TakeRequests waits for the next pass.
        RunDeferredReports();
        break;
    case ReadyRequested:
        Run(startItems);
        AdvanceState(Exiting);
        break;
    case Exiting:
        return false;
    default:
        break;
    }
    TakeRequests();
    return true;
}

void InstallerLogic::Impl::TakeRequests()
{
    // The exchange reads and clears the flag in one step, so a press that arrives during the
    // handling is kept for the next pass. Several presses before one pass count as one.
    if (retryRequested.exchange(false)) {
        OnRetryPressedImpl();
    }
    if (skipRequested.exchange(false)) {
        // Only the first failed product is skipped, since the user was asked about one. With two
        // failed products, the first becomes Skipped and Install then deals with the second.
        for (InstallerItem& product : installers) {
            if (product.status == InstallerItem::InstallFailed || product.status == InstallerItem::DownloadFailed) {
                product.status = InstallerItem::Skipped;
                break;
            }
        }
        Install();
    }
    if (cancelRequested.exchange(false)) {
        splash->SetPage(ISplash::Cancelled);
        // The downloader must be gone before its unfinished files are deleted. Its end report will
        // not come any more, so the running flag is cleared by hand.
        downloader.reset();
        downloadRunning = false;
        DiscardUnfinishedImages();
        AdvanceState(Exiting);
    }
    if (installerInfoChanged.exchange(false)) {
        splash->UpdateInstallerInfo();
    }
}

void InstallerLogic::Impl::OnRetryPressedImpl()
{
    // Resets every failed product, not just the one the user was asked about. Install also calls
    // this for its automatic retries; the two do not call each other endlessly, because no product
    // is left in a failed status when Install looks again.
    for (InstallerItem& product : installers) {
        if (product.status == InstallerItem::DownloadFailed) {
            product.status = InstallerItem::Pending;
        } else if (product.status == InstallerItem::InstallFailed) {
            // An image that is gone (refused by the signature check) is fetched again.
            boost::system::error_code error;
            // The overload with an error code does not throw: a path that cannot be examined
            // counts as missing, and the product is downloaded again.
            const bool imageKept =
                !product.downloadFile.empty() && boost::filesystem::exists(product.downloadFile, error);
            product.status = imageKept ? InstallerItem::Downloaded : InstallerItem::Pending;
        }
    }
    StartDownloadingInstallers();
    Install();
}

bool InstallerLogic::Impl::AdvanceState(State to)
{
    int current = state.load();
    // A failed exchange reloads the current state, so the order is checked again against what
    // another thread has stored. From Working (2) to Exiting (5) one caller gets true; a second
    // finds 5 < 5 false and gets false, which lets Install send its final event only on a real
    // move.
    while (current < to) {
        if (state.compare_exchange_weak(current, to)) {
            waker.Wake();
            return true;
        }
    }
    return false;
}

bool InstallerLogic::Impl::ChangeState(State from, State to)
{
    // Unlike AdvanceState, this demands the exact starting state: if an exit has already stored
    // Exiting, StartRequested no longer matches and the call returns false. The order of the two
    // states is not checked, so callers must pass a later one as the target.
    int expected = from;
    if (!state.compare_exchange_strong(expected, to)) {
        return false;
    }
    waker.Wake();
    return true;
}

bool InstallerLogic::Impl::IsExiting() const
{
    return state.load() == Exiting;
}

void InstallerLogic::Impl::Defer(std::function<void()> report)
{
    // The queue has no lock, so this is for the logic thread only. Install uses it when a start
    // throws: reporting at once would enter Install again from inside its own loop.
    deferredReports.push_back(std::move(report));
    waker.Wake();
}

void InstallerLogic::Impl::RunDeferredReports()
{
    std::vector<std::function<void()>> reports;
    // The queue is emptied before the reports run, because a report can reach Install and defer
    // another one. Adding to the vector being walked would invalidate the loop; the new report
    // waits for the next Working pass.
    reports.swap(deferredReports);
    for (auto& report : reports) {
        report();
    }
}

InstallerItem* InstallerLogic::Impl::FindProduct(const std::string& id)
{
    // Ids are compared exactly and the first match wins. The pointer goes into a list, so it stays
    // valid while other products are added.
    for (InstallerItem& product : installers) {
        if (product.id == id) {
            return &product;
        }
    }
    return nullptr;
}

std::string InstallerLogic::Impl::DisplayNameOf(const InstallerItem& product) const
{
    return product.displayName.empty() ? productDisplayName : product.displayName;
}

IStatisticsTracker::Parameters InstallerLogic::Impl::BundleErrorCounts() const
{
    // These totals span all products and decide when Install stops retrying by itself, unlike the
    // error counts kept in each product.
    return {{StatisticsParameter::kDownloadErrorCount, std::to_string(bundleFailedDownloads.load())},
            {StatisticsParameter::kInstallErrorCount, std::to_string(bundleFailedInstalls.load())}};
}

} // namespace Korvel
