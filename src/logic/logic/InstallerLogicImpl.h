#pragma once

// The installer's state machine. Private to the logic library (and its tests).

#include "logic/ConfigParser.h"
#include "logic/InstallerItem.h"
#include "logic/downloader/Downloader.h"
#include "logic/downloader/SizeQuery.h"
#include "logic/logic/InstallerLogic.h"
#include "logic/logic/LoopWaker.h"
#include "logic/logic/SplashImageController.h"
#include "logic/tracker/IStatisticsTracker.h"
#include "splash/ISplash.h"
#include "utils/ILockableSync.h"
#include "utils/IProcessExecutor.h"
#include "utils/Settings.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {

namespace Curl {
class CurlShare;
} // namespace Curl

class InstallerLogic::Impl : private virtual ISplashEventObserver,
                             private virtual IProcessExecutorObserver,
                             private virtual IConfigParserObserver,
                             private virtual ISplashImageControllerObserver,
                             private virtual IDownloaderEvents {
public:
    // The parts of the outside world the state machine is built from. The
    // program uses Default(); tests put fakes in their place.
    struct Components {
        std::function<std::shared_ptr<IStatisticsTracker>(std::shared_ptr<const Curl::CurlShare>)> createTracker;
        std::function<std::unique_ptr<ISplash>(ISplashEventObserver&)> createSplash;
        std::function<std::unique_ptr<IProcessExecutor>(IProcessExecutorObserver&, ProcessExecutorOptions)>
            createProcessExecutor;
        std::function<std::string(const std::shared_ptr<IStatisticsTracker>&)> getSelvid;
        std::function<bool()> isRunningOnRosetta;
        std::function<std::uint64_t(const boost::filesystem::path&)> freeBytes;
        // The most bytes a product image of unknown size may take, whatever
        // the temporary folder's free space allows.
        std::uint64_t unknownImageSizeCeiling = 2ULL * 1024 * 1024 * 1024;
        // The public key that product images must be signed for.
        boost::filesystem::path signingKey;

        static Components Default();
    };

    Impl();
    explicit Impl(Components components);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The body of the logic thread.
    void Start();
    // The window, whose loop the main thread runs.
    ISplash& Splash();
    // Ends the logic loop without a user's answer (the window's loop failed).
    void StopLoop();
    // Ends the run as the user's confirmed close does, from outside the window.
    void RequestExit();

private:
    friend class InstallerLogicTestPeer;

    using Clock = std::chrono::steady_clock;

    // ---- ISplashEventObserver (main thread) ----
    void OnStartButtonPressed() override;
    void OnReadyButtonPressed() override;
    void OnExitButtonPressed() override;
    void OnEulaOpenSucceeded() override;
    void OnEulaOpenFailed() override;
    void OnEulaShown() override;
    void OnEulaHidden() override;
    void OnSkipPressed() override;
    void OnRetryPressed() override;
    void OnCancelPressed() override;
    void OnSelectInstallFolderPressed() override;
    void OnConsentCheckboxStateChanged(bool checked) override;

    // ---- IProcessExecutorObserver ----
    void OnProcessStarted(Mode mode, const std::string& name) override;
    void OnProcessFinished(Mode mode, const std::string& name, ProcessState processState) override;

    // ---- IConfigParserObserver (logic thread) ----
    void OnBuildNameParsed(const std::string& name) override;
    void OnModuleNameParsed(const std::string& name) override;
    void OnInstallerParsed(InstallerItem&& item) override;
    void OnProductParametersParsed(ProductParameters&& parameters) override;
    void OnSplashImageParsed(ISplash::Page page, std::string&& url) override;
    void OnRunInstalledParsed(StartItem&& item) override;
    void OnStartParsed(StartItem&& item) override;
    void OnAutostartParsed(bool autostart) override;
    void OnStatisticsParsed(const std::string& url, const std::string& id) override;
    void OnConfigReady() override;
    void OnConfigError() override;

    // ---- ISplashImageControllerObserver (logic thread) ----
    void OnMainImageLoaded(std::string&& data) override;
    void OnProgressImageLoaded(ISplash::Page page, std::string&& data) override;
    void OnMainImageLoadError() override;

    // ---- IDownloaderEvents (logic thread) ----
    void OnItemDownloadStarted(const std::string& id, unsigned long long size) override;
    void OnItemProgressUpdated(const std::string& id, unsigned long long now, unsigned long long total,
                               unsigned char percent) override;
    void OnItemDownloadFinished(const std::string& id, unsigned long long size) override;
    void OnWorkStarted(unsigned long long total) override;
    void OnWorkProgressUpdated(unsigned long long now, unsigned long long total, unsigned char percent) override;
    void OnWorkFinished(unsigned long long total) override;
    void OnWorkFailed(unsigned long long now, unsigned long long total, std::string error) override;

    // ---- the loop ----
    // One pass over the state, then the requests. False when the loop has ended.
    bool RunPass();
    void TakeRequests();
    void OnRetryPressedImpl();
    // The state only moves forward and never leaves Exiting; true when this call moved it.
    bool AdvanceState(State to);
    bool ChangeState(State from, State to);
    bool IsExiting() const;
    // Runs later, from the Working pass, as if a component had queued it.
    void Defer(std::function<void()> report);
    void RunDeferredReports();

    // ---- download flow ----
    void StartDownloadingInstallers();
    // True when the installation must not go on: the free space is short (the
    // sheet has been shown and the event sent), or the program is leaving.
    bool NotEnoughDiskSpaceAvailable();
    // The most bytes an image of unknown size may take in this attempt: the
    // ceiling, or a fifth of the temporary folder's free space when that is less.
    std::uint64_t UnknownImageSizeBound();
    // Asks every product's size at once; the start page follows the answers.
    void AskDownloadSizes();
    // In the configuring pass: stores the sizes once they are all in and shows the start page.
    void TakeDownloadSizes();
    // The start page once the configuration is read and the sizes are in.
    void ShowStartPage();
    // Asks again the sizes still unknown, all at once; false when the program
    // is leaving before the answers are in.
    bool AskMissingDownloadSizes();
    // Deletes the image of a product whose download failed or was abandoned,
    // or that the signature check refused.
    void DiscardImage(InstallerItem& product);
    void DiscardUnfinishedImages();

    // ---- installation flow ----
    void Install();
    void Run(const std::vector<StartItem>& items);
    void WriteCustomParamsForProduct(const std::string& name);
    bool ImagePassesSignatureCheck(InstallerItem& product);
    void RefuseUnsignedImage(InstallerItem& product);
    // The product's installation failed: marked so, counted and reported
    // (PRODUCT_INSTALL_FAILED; EXIT_STATE names the reported state unless it
    // was a success, as when the installed product has no folder).
    void ReportInstallFailed(InstallerItem& product, ProcessState reported);

    // ---- statistics ----
    // DOWNLOAD_ERROR_COUNT and INSTALL_ERROR_COUNT of the whole bundle.
    IStatisticsTracker::Parameters BundleErrorCounts() const;

    // ---- helpers ----
    void ShowNoConnectionPopup();
    // Another installer of the bundle runs: logs it, reports it to the
    // statistics when `report`, and shows the alert that ends this run.
    void ShowAlreadyRunningAlert(bool report);
    InstallerItem* FindProduct(const std::string& id);
    std::string DisplayNameOf(const InstallerItem& product) const;

    // Declared first: the components call into the waker until they are gone.
    LoopWaker waker;
    Components components;
    // Name lookups and TLS sessions, shared by every transfer of the installer.
    std::shared_ptr<const Curl::CurlShare> share;

    boost::filesystem::path tempDir;
    std::atomic<int> state{Configuring};
    std::shared_ptr<IStatisticsTracker> tracker;
    std::unique_ptr<ConfigParser> configParser;
    std::unique_ptr<SplashImageController> splashImageController;
    std::unique_ptr<Downloader> downloader;
    // The products' sizes being asked while the configuration is read, with the ids they belong to.
    std::unique_ptr<SizeQuery> sizeQuery;
    std::vector<std::string> sizeQueryIds;
    std::unique_ptr<ISplash> splash;
    std::unique_ptr<IProcessExecutor> processExecutor;
    std::string bundleId;
    std::string productDisplayName;
    std::unique_ptr<ILockableSync> instanceLock;
    bool instanceLockTaken = false;
    // The already-running alert is up: it is shown once, by the statistics
    // section or, without one, when the configuration has been read.
    bool alreadyRunningAlertShown = false;
    std::list<InstallerItem> installers;
    std::vector<ProductParameters> productParameters;
    std::vector<std::pair<ISplash::Page, std::string>> progressImages;
    std::vector<StartItem> startItems;
    std::atomic<bool> installerInfoChanged{false};
    std::string selvid;
    std::atomic<int> bundleFailedDownloads{0};
    std::atomic<int> bundleFailedInstalls{0};
    Clock::time_point firstRunStart{};
    Clock::time_point createdAt{};
    std::atomic<bool> retryRequested{false};
    std::atomic<bool> skipRequested{false};
    std::atomic<bool> cancelRequested{false};

    // A download run was handed to the downloader and has not reported its end:
    // its files may still be open for writing.
    bool downloadRunning = false;
    // An installation was handed to the process runner and has not reported its end.
    bool installationRunning = false;
    // Failures of calls that threw, delivered like the components' reports.
    std::vector<std::function<void()>> deferredReports;
};

namespace LogicDetail {

// Whole seconds since the time point, truncated toward zero; 1 instead of 0.
std::int64_t ElapsedSeconds(std::chrono::steady_clock::time_point since);
// The "EXIT_STATE" value of a failed installation.
std::string ExitStateName(IProcessExecutorObserver::ProcessState state);
// Outside text made harmless inside a file name: letters, digits, "_" and "-" only.
std::string NeutralisedFileNamePart(const std::string& text);

} // namespace LogicDetail
} // namespace Korvel
