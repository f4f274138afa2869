// The installation half of the state machine: the next step, the process
// runner's reports, the start of installed programs and the product
// configuration files.

#include "logic/logic/InstallerLogicImpl.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "utils/ProductImage.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <exception>

namespace Korvel {

using namespace LogicDetail;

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
            if (taken < kAutomaticInstallRetries) {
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

        IStatisticsTracker::Parameters parameters{{kProductName, product.id},
                              {"INSTALL_ERROR_COUNT", std::to_string(product.installErrors)},
                              {"DOWNLOAD_ERROR_COUNT", std::to_string(product.downloadErrors)}};
        const std::string browser = SettingText(Settings::PreferredBrowser);
        if (!browser.empty()) {
            parameters.emplace_back(kPreferredBrowser, browser);
        }
        tracker->TrackEvent("PRODUCT_INSTALL_STARTED", parameters);
        // The page shows the installation also when a skipped download left
        // the run without its end.
        splash->SetPage(ISplash::Wait);
        splash->SetCloseButtonState(ISplash::Disabled);
        product.status = InstallerItem::Installing;
        installationRunning = true;
        try {
            processExecutor->Execute(IProcessExecutorObserver::Install, product.id, product.downloadFile, std::vector<std::string>(product.installArgs));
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
        tracker->TrackEvent("BUNDLE_INSTALL_FINISHED",
                            {{"DOWNLOAD_ERROR_COUNT", std::to_string(bundleFailedDownloads.load())},
                             {"INSTALL_ERROR_COUNT", std::to_string(bundleFailedInstalls.load())}});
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
    boost::system::error_code error;
    boost::filesystem::remove(product.downloadFile, error);
    product.downloadFile.clear();

    product.status = InstallerItem::InstallFailed;
    product.lastProcessState = InstallerError;
    ++product.installErrors;
    tracker->TrackEvent("PRODUCT_INSTALL_FAILED", {{kProductName, product.id},
                                                   {"DOWNLOAD_ERROR_COUNT", std::to_string(product.downloadErrors)},
                                                   {"INSTALL_ERROR_COUNT", std::to_string(product.installErrors)},
                                                   {"EXIT_STATE", ExitStateName(InstallerError)}});
}

void InstallerLogic::Impl::OnProcessStarted(Mode mode, const std::string& name)
{
    switch (mode) {
    case Launch:
        tracker->TrackEvent("PRODUCT_START_SUCCEEDED", {{kProductName, name}});
        break;
    case IProcessExecutorObserver::Install:
        if (!Util::SetLocale(SettingText(Settings::Locale), name)) {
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
        product->installPath = SettingPath(Settings::InstallFolder);
        if (!product->installPath.empty()) {
            tracker->TrackEvent("PRODUCT_INSTALL_FINISHED",
                                {{kProductName, name},
                                 {"DOWNLOAD_ERROR_COUNT", std::to_string(product->downloadErrors)},
                                 {"INSTALL_ERROR_COUNT", std::to_string(product->installErrors)}});
            WriteCustomParamsForProduct(name);
            Run(product->runInstalled);
        } else {
            product->status = InstallerItem::InstallFailed;
            ++product->installErrors;
            tracker->TrackEvent("PRODUCT_INSTALL_FAILED",
                                {{kProductName, name},
                                 {"DOWNLOAD_ERROR_COUNT", std::to_string(product->downloadErrors)},
                                 {"INSTALL_ERROR_COUNT", std::to_string(product->installErrors)}});
        }
        Install();
        return;
    }
    if (processState == ProgramIsRunning) {
        splash->ShowProgramIsRunningDialog(DisplayNameOf(*product));
        return;
    }
    product->status = InstallerItem::InstallFailed;
    ++product->installErrors;
    tracker->TrackEvent("PRODUCT_INSTALL_FAILED", {{kProductName, name},
                                                   {"DOWNLOAD_ERROR_COUNT", std::to_string(product->downloadErrors)},
                                                   {"INSTALL_ERROR_COUNT", std::to_string(product->installErrors)},
                                                   {"EXIT_STATE", ExitStateName(processState)}});
    Install();
}

void InstallerLogic::Impl::Run(const std::vector<StartItem>& items)
{
    for (const StartItem& item : items) {
        InstallerItem* product = FindProduct(item.id);
        if (product == nullptr || product->installPath.empty()) {
            continue;
        }
        tracker->TrackEvent("PRODUCT_STARTING", {{kProductName, item.id}});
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
