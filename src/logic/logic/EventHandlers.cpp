// The state machine's handlers of the configuration reader, the image
// controller and the window.

#include "logic/logic/InstallerLogicImpl.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <algorithm>
#include <thread>

namespace Korvel {

using namespace LogicDetail;
namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

namespace {

const char kUninstallKeyName[] = "uninstall_registry_key_name";
// The alert names the platform product, whatever this bundle is called.
const char kAlreadyRunningProductName[] = "Korvel Zentaro";

bool IsUnset(Settings::ID id)
{
    return !Settings::Get(id).has_value();
}

// A report through the crash-reporting service, from a thread of its own as a
// real failure elsewhere in the program would come.
void RunCrashReportingTest()
{
    std::thread reporter(
        [] { Core::TrackException("TestCrash", "Crash reporting test requested by the installation configuration"); });
    reporter.join();
}

} // namespace

// ---- configuration reader ----

void InstallerLogic::Impl::OnBuildNameParsed(const std::string& name)
{
    if (IsUnset(Settings::BuildName)) {
        Settings::Set(Settings::BuildName, name);
    }
}

void InstallerLogic::Impl::OnModuleNameParsed(const std::string& name)
{
    if (IsUnset(Settings::ModuleName)) {
        Settings::Set(Settings::ModuleName, name);
    }
}

void InstallerLogic::Impl::OnInstallerParsed(InstallerItem&& item)
{
    // Products are found by id everywhere; one that cannot be told apart
    // could never finish, and the id also names its files and folders.
    if (item.id.empty()) {
        LOG(INFO) << "Product without an id dropped";
        return;
    }
    if (FindProduct(item.id) != nullptr) {
        LOG(INFO) << "Product " << item.id << " repeats an earlier product's id: dropped";
        return;
    }
    if (!Util::IsSafePathComponent(item.id)) {
        LOG(INFO) << "Product id \"" << item.id << "\" cannot name a file: dropped";
        return;
    }

    if (item.displayName.empty()) {
        const auto entry = item.searchInstalled.find(kUninstallKeyName);
        if (entry != item.searchInstalled.end()) {
            item.displayName = entry->second;
        }
    }
    for (StartItem& startItem : item.runInstalled) {
        if (startItem.id.empty()) {
            startItem.id = item.id;
        }
    }
    if (item.archDependent && item.url.find("x64") != std::string::npos && components.isRunningOnRosetta()) {
        item.url = Util::ReplaceAll(item.url, "/x64/", "/arm64/");
        tracker->TrackEvent(Event::kProductArchChanged, {{Param::kProductName, item.id}});
    }
    // The size is asked with every other product's once the configuration is read.
    installers.push_back(std::move(item));
}

void InstallerLogic::Impl::OnProductParametersParsed(ProductParameters&& parameters)
{
    productParameters.push_back(std::move(parameters));
}

void InstallerLogic::Impl::OnSplashImageParsed(ISplash::Page page, std::string&& url)
{
    if (page == ISplash::Start) {
        return;
    }
    progressImages.emplace_back(page, std::move(url));
}

void InstallerLogic::Impl::OnRunInstalledParsed(StartItem&& /*item*/) {}

void InstallerLogic::Impl::OnStartParsed(StartItem&& item)
{
    startItems.push_back(std::move(item));
}

void InstallerLogic::Impl::OnAutostartParsed(bool /*autostart*/) {}

void InstallerLogic::Impl::OnStatisticsParsed(const std::string& url, const std::string& id)
{
    tracker->Initialize(url, id);

    tracker->TrackEvent(
        Event::kBundleInstallStarted,
        {{Param::kInitializationTime, std::to_string(ElapsedSeconds(createdAt))},
         {Param::kPreferredBrowser, StrictSettingOr<std::string>(Settings::PreferredBrowser, "UNDEFINED")}});

    if (!instanceLockTaken) {
        ShowAlreadyRunningAlert(true);
    }
}

void InstallerLogic::Impl::OnConfigReady()
{
    // std::list::sort is stable: equal orders keep the configuration's order.
    installers.sort([](const InstallerItem& a, const InstallerItem& b) { return a.installOrder < b.installOrder; });
    // The start page follows once the sizes are in.
    AskDownloadSizes();
}

void InstallerLogic::Impl::ShowStartPage()
{
    // Another installer of the bundle holds the lock: this one installs
    // nothing. The start page never offers Install, and the alert, shown here
    // when no statistics section showed it, ends the run when answered.
    if (instanceLockTaken) {
        installerInfoChanged = true;
    }
    // Whoever waits for the start page (the whole-program tests, the demo) waits for this line.
    LOG(INFO) << "Config parsed";
    splash->SetPage(ISplash::Start);
    if (!instanceLockTaken && !alreadyRunningAlertShown) {
        // No statistics section was read: nothing to report to.
        ShowAlreadyRunningAlert(false);
    }
}

void InstallerLogic::Impl::OnConfigError()
{
    ShowNoConnectionPopup();
}

// ---- image controller ----

void InstallerLogic::Impl::OnMainImageLoaded(std::string&& /*data*/) {}

void InstallerLogic::Impl::OnProgressImageLoaded(ISplash::Page page, std::string&& data)
{
    splash->SetProgressImage(page, std::move(data));
}

void InstallerLogic::Impl::OnMainImageLoadError()
{
    ShowNoConnectionPopup();
}

void InstallerLogic::Impl::ShowAlreadyRunningAlert(bool report)
{
    // Logged first, then reported, then shown.
    LOG(INFO) << "Bundle " << bundleId << " already installing";
    if (report) {
        tracker->TrackEvent(Event::kBundleInstallRepeatedDetected);
    }
    alreadyRunningAlertShown = true;
    splash->ShowInstallerAlreadyRunningDialog(kAlreadyRunningProductName);
}

void InstallerLogic::Impl::ShowNoConnectionPopup()
{
    tracker->TrackEvent(Event::kNoConnectionPopupShown);
    splash->ShowNoConnectionError();
}

// ---- window (main thread: only atomics, the tracker and the settings) ----

void InstallerLogic::Impl::OnStartButtonPressed()
{
    // Only a stored true asks for the test report.
    if (LenientSettingOr<bool>(Settings::TestCrash, false)) {
        RunCrashReportingTest();
    }
    LOG(INFO) << "Start button pressed";
    AdvanceState(StartRequested);
}

void InstallerLogic::Impl::OnReadyButtonPressed()
{
    LOG(INFO) << "Ready button pressed";
    AdvanceState(ReadyRequested);
}

void InstallerLogic::Impl::OnExitButtonPressed()
{
    int current = state.load();
    do {
        if (current == Exiting) {
            return;
        }
    } while (!state.compare_exchange_weak(current, Exiting));
    waker.Wake();

    LOG(INFO) << "Exit button pressed";
    if (current == Configuring || current == StartRequested || current == Working) {
        tracker->TrackEvent(Event::kBundleInstallCancelled, BundleErrorCounts());
    }
}

void InstallerLogic::Impl::OnEulaOpenSucceeded()
{
    tracker->TrackEvent(Event::kBundleEulaRequested, {{Param::kResult, "SUCCEEDED"}});
}

void InstallerLogic::Impl::OnEulaOpenFailed()
{
    tracker->TrackEvent(Event::kBundleEulaRequested, {{Param::kResult, "FAILED"}});
}

void InstallerLogic::Impl::OnEulaShown()
{
    tracker->TrackEvent(Event::kBundleEulaShown);
}

void InstallerLogic::Impl::OnEulaHidden()
{
    tracker->TrackEvent(Event::kBundleEulaHidden);
}

void InstallerLogic::Impl::OnSkipPressed()
{
    skipRequested = true;
    waker.Wake();
}

void InstallerLogic::Impl::OnRetryPressed()
{
    retryRequested = true;
    waker.Wake();
}

void InstallerLogic::Impl::OnCancelPressed()
{
    cancelRequested = true;
    waker.Wake();
}

void InstallerLogic::Impl::OnSelectInstallFolderPressed() {}

void InstallerLogic::Impl::OnConsentCheckboxStateChanged(bool checked)
{
    tracker->TrackEvent(Event::kBundleEulaAccepted, {{Param::kAcceptanceResult, checked ? "YES" : "NO"}});
}

} // namespace Korvel
