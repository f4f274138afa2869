// The installation half of the state machine: the next step, the process
// runner's reports, the start of installed programs and the product
// configuration files.

#include "logic/logic/InstallerLogicImpl.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/ProductImage.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <glog/logging.h>

#include <exception>

namespace Korvel {

using namespace LogicDetail;
namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

namespace {

// Installations that fail are retried at once this many times before the user is asked.
constexpr int kAutomaticInstallRetries = 4;
// The first failed download is retried at once; the retry sheet comes for the
// next ones, the no-connection sheet once this many have been met.
constexpr int kDownloadFailuresBeforeNoConnection = 4;

bool IsDone(InstallerItem::Status status)
{
    return status == InstallerItem::Installed || status == InstallerItem::Started || status == InstallerItem::Skipped;
}

bool IsSuccess(IProcessExecutorObserver::ProcessState state)
{
    return state == IProcessExecutorObserver::Success || state == IProcessExecutorObserver::AlternativeSuccess;
}

// PRODUCT_NAME, DOWNLOAD_ERROR_COUNT and INSTALL_ERROR_COUNT: how the
// installation's end reports the product.
IStatisticsTracker::Parameters ProductErrorCounts(const InstallerItem& product)
{
    return {{Param::kProductName, product.id},
            {Param::kDownloadErrorCount, std::to_string(product.downloadErrors)},
            {Param::kInstallErrorCount, std::to_string(product.installErrors)}};
}

} // namespace

void InstallerLogic::Impl::Install()
{
    // Once the user has chosen to leave, nothing new starts.
    if (IsExiting()) {
        return;
    }

    for (InstallerItem& product : installers) {
        switch (product.status) {
        case InstallerItem::Downloading:
            return;
        case InstallerItem::InstallFailed: {
            const int taken = bundleFailedInstalls.fetch_add(1);
            // Asking again at once would put the prompt that the user has just
            // refused back on the screen: the user decides.
            const bool rightsRefused = product.lastProcessState == InstallerPreparationCancelled;
            if (rightsRefused) {
                LOG(INFO) << "Administrator rights to install " << product.id
                          << " were refused: no automatic retry, the user is asked";
            }
            if (taken < kAutomaticInstallRetries && !rightsRefused) {
                OnRetryPressedImpl();
            } else {
                ProcessState shown = product.lastProcessState;
                if (shown == Undefined || shown == Success) {
                    shown = UnknownError;
                }
                splash->ShowRetryDialog(DisplayNameOf(product), shown);
            }
            return;
        }
        case InstallerItem::DownloadFailed: {
            const int taken = bundleFailedDownloads.fetch_add(1);
            if (taken == 0) {
                OnRetryPressedImpl();
            } else if (taken >= kDownloadFailuresBeforeNoConnection) {
                ShowNoConnectionPopup();
            } else {
                splash->ShowRetryDialog(DisplayNameOf(product), Undefined);
            }
            return;
        }
        default:
            break;
        }
    }

    // One installation at a time, and only from files the downloader has closed.
    if (downloadRunning || installationRunning) {
        return;
    }
    for (InstallerItem& product : installers) {
        if (product.status != InstallerItem::Downloaded && product.lastProcessState != ProgramIsRunning) {
            continue;
        }
        if (NotEnoughDiskSpaceAvailable()) {
            return;
        }
        if (!ImagePassesSignatureCheck(product)) {
            RefuseUnsignedImage(product);
            Install();
            return;
        }

        // The start lists the install errors first, the reports of its end the download errors.
        IStatisticsTracker::Parameters parameters{{Param::kProductName, product.id},
                                                  {Param::kInstallErrorCount, std::to_string(product.installErrors)},
                                                  {Param::kDownloadErrorCount, std::to_string(product.downloadErrors)}};
        const std::string browser = StrictSetting<std::string>(Settings::PreferredBrowser);
        if (!browser.empty()) {
            parameters.emplace_back(Param::kPreferredBrowser, browser);
        }
        tracker->TrackEvent(Event::kProductInstallStarted, parameters);
        // The page shows the installation also when a skipped download left
        // the run without its end.
        splash->SetPage(ISplash::Wait);
        splash->SetCloseButtonState(ISplash::Disabled);
        product.status = InstallerItem::Installing;
        installationRunning = true;
        try {
            processExecutor->Execute(IProcessExecutorObserver::Install, product.id, product.downloadFile,
                                     std::vector<std::string>(product.installArgs));
        } catch (const std::exception& e) {
            // The product is Installing: report the failure as the runner would.
            LOG(INFO) << "Installation of " << product.id << " could not start: " << e.what();
            const std::string name = product.id;
            Defer([this, name] { OnProcessFinished(IProcessExecutorObserver::Install, name, UnknownError); });
        }
        return;
    }

    for (const InstallerItem& product : installers) {
        if (!IsDone(product.status)) {
            return;
        }
    }
    if (AdvanceState(Exiting)) {
        tracker->TrackEvent(Event::kBundleInstallFinished, BundleErrorCounts());
    }
}

bool InstallerLogic::Impl::ImagePassesSignatureCheck(InstallerItem& product)
{
    // Bound to the configured id: a signed image of another product is refused.
    return Util::VerifyProductImage(product.downloadFile, components.signingKey, product.id);
}

void InstallerLogic::Impl::RefuseUnsignedImage(InstallerItem& product)
{
    LOG(INFO) << "Product " << product.id << " image " << product.downloadFile
              << " failed the signature check: not installed";
    // The image is never used again: a retry downloads the product anew.
    DiscardImage(product);

    product.lastProcessState = InstallerError;
    ReportInstallFailed(product, InstallerError);
}

void InstallerLogic::Impl::ReportInstallFailed(InstallerItem& product, ProcessState reported)
{
    product.status = InstallerItem::InstallFailed;
    ++product.installErrors;
    IStatisticsTracker::Parameters parameters = ProductErrorCounts(product);
    if (!IsSuccess(reported)) {
        parameters.emplace_back(Param::kExitState, ExitStateName(reported));
    }
    tracker->TrackEvent(Event::kProductInstallFailed, parameters);
}

void InstallerLogic::Impl::OnProcessStarted(Mode mode, const std::string& name)
{
    switch (mode) {
    case Launch:
        tracker->TrackEvent(Event::kProductStartSucceeded, {{Param::kProductName, name}});
        break;
    case IProcessExecutorObserver::Install:
        if (!Util::SetLocale(Settings::CurrentLocale(), name)) {
            LOG(INFO) << "Set locale failed";
        }
        break;
    default:
        break;
    }
}

void InstallerLogic::Impl::OnProcessFinished(Mode /*mode*/, const std::string& name, ProcessState processState)
{
    LOG(INFO) << name << " process finished with " << (processState == Success ? "success" : "error");
    if (IsExiting()) {
        return;
    }
    InstallerItem* product = FindProduct(name);
    if (product == nullptr) {
        LOG(INFO) << "No product named " << name;
        return;
    }
    product->lastProcessState = processState;
    if (product->status != InstallerItem::Installing) {
        Install();
        return;
    }
    installationRunning = false;

    if (IsSuccess(processState)) {
        product->status = InstallerItem::Installed;
        product->installPath = StrictSetting<boost::filesystem::path>(Settings::InstallFolder);
        if (!product->installPath.empty()) {
            tracker->TrackEvent(Event::kProductInstallFinished, ProductErrorCounts(*product));
            WriteCustomParamsForProduct(name);
            Run(product->runInstalled);
        } else {
            ReportInstallFailed(*product, processState);
        }
        Install();
        return;
    }
    if (processState == ProgramIsRunning) {
        splash->ShowProgramIsRunningDialog(DisplayNameOf(*product));
        return;
    }
    ReportInstallFailed(*product, processState);
    Install();
}

void InstallerLogic::Impl::Run(const std::vector<StartItem>& items)
{
    for (const StartItem& item : items) {
        InstallerItem* product = FindProduct(item.id);
        if (product == nullptr || product->installPath.empty()) {
            continue;
        }
        tracker->TrackEvent(Event::kProductStarting, {{Param::kProductName, item.id}});
        try {
            processExecutor->Execute(Launch, item.id, product->installPath, item.args);
        } catch (const std::exception& e) {
            // A program that does not start leaves the product installed.
            LOG(INFO) << "Start of " << item.id << " failed: " << e.what();
            continue;
        }
        product->status = InstallerItem::Started;
    }
}

void InstallerLogic::Impl::WriteCustomParamsForProduct(const std::string& name)
{
    for (const ProductParameters& entry : productParameters) {
        if (entry.id != name) {
            continue;
        }
        const InstallerItem* product = FindProduct(entry.id);
        if (product == nullptr) {
            continue;
        }
        if (product->installPath.empty()) {
            LOG(INFO) << "The path to the application is empty";
            continue;
        }
        // The file name comes from the configuration: it must stay inside the product's folder.
        if (!Util::IsSafePathComponent(entry.configFileName)) {
            LOG(INFO) << "Product configuration file name \"" << entry.configFileName << "\" refused";
            continue;
        }
        std::string lines;
        for (const auto& [key, value] : entry.params) {
            lines += key + "=" + value + "\n";
        }
        // In this installer's own folder of the user's configuration home, so
        // a product id cannot name a folder that the desktop reads.
        if (!Util::AppendToProductConfigFile(entry.id, entry.configFileName, lines)) {
            LOG(INFO) << "Error opening product configuration file";
        }
    }
}

} // namespace Korvel
