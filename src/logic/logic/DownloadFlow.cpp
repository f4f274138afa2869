// The download half of the state machine: the size queries, the disk-space
// check, the start of a download run and the downloader's reports.

#include "logic/logic/InstallerLogicImpl.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <limits>

namespace Korvel {

using namespace LogicDetail;
namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

namespace {

// Room for the image, its unpacked contents and the installed copy.
constexpr std::uint64_t kDiskSpaceFactor = 5;
// While the disk-space check waits for sizes, it looks this often whether the
// user has chosen to leave.
constexpr std::chrono::milliseconds kSizeWaitStep{100};

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

// Sizes come from servers: a sum or product that does not fit must stay
// the largest value instead of wrapping around to a small requirement.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > kMaxBytes - b ? kMaxBytes : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t factor)
{
    return factor != 0 && a > kMaxBytes / factor ? kMaxBytes : a * factor;
}

bool CountsForDiskSpace(const InstallerItem& product)
{
    return product.status != InstallerItem::Installed && product.status != InstallerItem::Skipped;
}

// Appends TIME_ELAPSED (whole seconds since `since`, at least 1) and
// AVERAGE_SPEED (the bytes moved per second over that time).
void AddTransferTiming(IStatisticsTracker::Parameters& parameters, std::chrono::steady_clock::time_point since,
                       std::uint64_t bytes)
{
    const std::int64_t elapsed = ElapsedSeconds(since);
    parameters.emplace_back(Param::kTimeElapsed, std::to_string(elapsed));
    parameters.emplace_back(Param::kAverageSpeed, std::to_string(bytes / static_cast<std::uint64_t>(elapsed)));
}

} // namespace

void InstallerLogic::Impl::AskDownloadSizes()
{
    // Nothing to size: no product, or another installer of the bundle runs
    // and this one installs nothing.
    if (installers.empty() || !instanceLockTaken) {
        ShowStartPage();
        return;
    }
    std::vector<std::string> urls;
    sizeQueryIds.clear();
    for (const InstallerItem& product : installers) {
        sizeQueryIds.push_back(product.id);
        urls.push_back(product.url);
    }
    LOG(INFO) << "Asking the download sizes of " << urls.size() << " products";
    try {
        sizeQuery = std::make_unique<SizeQuery>(std::move(urls), share, waker.WakeCallback());
    } catch (const std::exception& e) {
        // The sizes stay unknown; the disk-space check asks again.
        LOG(INFO) << "Size queries could not start: " << e.what();
        sizeQueryIds.clear();
        ShowStartPage();
    }
}

void InstallerLogic::Impl::TakeDownloadSizes()
{
    if (!sizeQuery || !sizeQuery->WaitFor(std::chrono::milliseconds(0))) {
        return;
    }
    const std::vector<std::uint64_t> sizes = sizeQuery->Sizes();
    for (std::size_t i = 0; i < sizes.size() && i < sizeQueryIds.size(); ++i) {
        if (InstallerItem* product = FindProduct(sizeQueryIds[i])) {
            product->downloadSize = sizes[i];
        }
    }
    sizeQuery.reset();
    sizeQueryIds.clear();
    ShowStartPage();
}

bool InstallerLogic::Impl::AskMissingDownloadSizes()
{
    std::vector<InstallerItem*> asked;
    std::vector<std::string> urls;
    for (InstallerItem& product : installers) {
        if (CountsForDiskSpace(product) && product.downloadSize == 0) {
            asked.push_back(&product);
            urls.push_back(product.url);
        }
    }
    if (asked.empty()) {
        return true;
    }
    std::vector<std::uint64_t> sizes;
    try {
        const SizeQuery query(std::move(urls), share);
        // Each answer is bounded by the query itself; the wait only has to
        // notice a user who leaves meanwhile.
        while (!query.WaitFor(kSizeWaitStep)) {
            if (IsExiting()) {
                return false;
            }
        }
        sizes = query.Sizes();
    } catch (const std::exception& e) {
        LOG(INFO) << "Size queries could not start: " << e.what();
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        asked[i]->downloadSize = i < sizes.size() ? sizes[i] : 0;
    }
    return true;
}

void InstallerLogic::Impl::DiscardImage(InstallerItem& product)
{
    if (product.downloadFile.empty()) {
        return;
    }
    boost::system::error_code error;
    boost::filesystem::remove(product.downloadFile, error);
    if (error) {
        LOG(INFO) << "Image " << product.downloadFile << " of " << product.id << " not deleted: " << error.message();
    }
    product.downloadFile.clear();
}

void InstallerLogic::Impl::DiscardUnfinishedImages()
{
    for (InstallerItem& product : installers) {
        if (product.status == InstallerItem::Downloading) {
            DiscardImage(product);
        }
    }
}

void InstallerLogic::Impl::StartDownloadingInstallers()
{
    if (IsExiting() || !downloader) {
        return;
    }
    std::size_t pending = 0;
    for (const InstallerItem& product : installers) {
        if (product.status == InstallerItem::Pending) {
            ++pending;
        }
    }
    if (pending == 0) {
        return;
    }
    if (NotEnoughDiskSpaceAvailable()) {
        return;
    }

    std::string tag;
    const std::string selvidSetting = StrictSetting<std::string>(Settings::Selvid);
    if (!selvidSetting.empty()) {
        tag = Util::GetSelvidTag() + selvidSetting + "_";
    }
    tag += Util::GetPreferredBrowserInfo().tag;
    // The Selvid comes from outside (a file name, a plist, a web service).
    tag = NeutralisedFileNamePart(tag);

    const std::uint64_t unknownSizeBound = UnknownImageSizeBound();
    std::vector<DownloadItem> items;
    items.reserve(pending);
    for (InstallerItem& product : installers) {
        if (product.status != InstallerItem::Pending) {
            continue;
        }
        product.status = InstallerItem::Downloading;
        boost::system::error_code error;
        if (product.downloadFile.empty() || !boost::filesystem::exists(product.downloadFile, error)) {
            product.downloadFile = Util::CreateTempPath(tempDir, "dmg", tag);
        }
        auto stream = std::make_unique<std::ofstream>(product.downloadFile.string(),
                                                      std::ios::binary | std::ios::out | std::ios::trunc);
        DownloadItem item{product.id, product.url, std::move(stream)};
        item.asStored = true;
        // The image never grows past the size that the disk-space check has
        // just counted, or past the bound for an unknown size; a server that
        // now announces more is refused at once.
        item.maxBytes = product.downloadSize != 0 ? product.downloadSize : unknownSizeBound;
        items.push_back(std::move(item));
        product.downloadStart = Clock::now();
    }

    try {
        downloader->Download(std::move(items));
        downloadRunning = true;
    } catch (const std::exception& e) {
        // The products are Downloading now: report the run as failed, as the
        // downloader would, so they do not wait for an end that never comes.
        LOG(INFO) << "Download could not start: " << e.what();
        std::string message = e.what();
        Defer([this, message] { OnWorkFailed(0, 0, message); });
    }
}

std::uint64_t InstallerLogic::Impl::UnknownImageSizeBound()
{
    const bool unknown = std::any_of(installers.begin(), installers.end(), [](const InstallerItem& product) {
        return product.status == InstallerItem::Pending && product.downloadSize == 0;
    });
    if (!unknown) {
        return components.unknownImageSizeCeiling;
    }
    // The disk-space check counted nothing for such an image: it gets the
    // room that the check asks for each image byte, out of what the folder
    // it is written to holds now.
    const std::uint64_t available = components.freeBytes(tempDir);
    const std::uint64_t bound = std::min(components.unknownImageSizeCeiling, available / kDiskSpaceFactor);
    LOG(INFO) << "Images of unknown size are bounded by " << bound << " bytes; " << available
              << " bytes are available in " << tempDir;
    return bound;
}

bool InstallerLogic::Impl::NotEnoughDiskSpaceAvailable()
{
    if (!AskMissingDownloadSizes()) {
        return true;
    }
    std::uint64_t sum = 0;
    for (const InstallerItem& product : installers) {
        if (CountsForDiskSpace(product)) {
            sum = SaturatingAdd(sum, product.downloadSize);
        }
    }
    const std::uint64_t required = SaturatingMultiply(sum, kDiskSpaceFactor);
    LOG(INFO) << "Installation requires " << required << " bytes available on disk";

    // The temporary folder first; the check stops at the first folder that falls short.
    boost::filesystem::path shortFolder = tempDir;
    std::uint64_t available = components.freeBytes(shortFolder);
    if (available >= required) {
        shortFolder = StrictSetting<boost::filesystem::path>(Settings::InstallFolder);
        available = components.freeBytes(shortFolder);
        if (available >= required) {
            return false;
        }
    }

    splash->ShowNotEnoughDiskSpaceDialog(shortFolder.string(), required, available);
    tracker->TrackEvent(Event::kNotEnoughDiskSpace, {{Param::kRequiredBytes, std::to_string(required)},
                                                     {Param::kAvailableBytes, std::to_string(available)}});
    return true;
}

void InstallerLogic::Impl::OnItemDownloadStarted(const std::string& id, unsigned long long size)
{
    LOG(INFO) << "Product " << id << " download started";
    const InstallerItem* product = FindProduct(id);
    if (product == nullptr) {
        LOG(INFO) << "No product named " << id;
        return;
    }
    if (product->downloadErrors == 0) {
        tracker->TrackEvent(Event::kProductDownloadStarted,
                            {{Param::kProductName, id}, {Param::kTotalSize, std::to_string(size)}});
    }
}

void InstallerLogic::Impl::OnItemProgressUpdated(const std::string& id, unsigned long long now,
                                                 unsigned long long total, unsigned char /*percent*/)
{
    if (InstallerItem* product = FindProduct(id)) {
        product->downloadedBytes = now;
        // The length the download announces is what the server now says: the
        // next disk-space check counts it, also after a refused download.
        product->downloadSize = total;
    }
}

void InstallerLogic::Impl::OnItemDownloadFinished(const std::string& id, unsigned long long size)
{
    LOG(INFO) << "Product " << id << " download finished";
    InstallerItem* product = FindProduct(id);
    if (product == nullptr) {
        LOG(INFO) << "No product named " << id;
        return;
    }
    product->status = InstallerItem::Downloaded;
    IStatisticsTracker::Parameters parameters{{Param::kProductName, id},
                                              {Param::kTotalSize, std::to_string(size)},
                                              {Param::kErrorCount, std::to_string(product->downloadErrors)}};
    AddTransferTiming(parameters, product->downloadStart, size);
    tracker->TrackEvent(Event::kProductDownloadFinished, parameters);
}

void InstallerLogic::Impl::OnWorkStarted(unsigned long long total)
{
    if (bundleFailedDownloads.load() != 0) {
        return;
    }
    firstRunStart = Clock::now();
    tracker->TrackEvent(Event::kBundleDownloadStarted, {{Param::kTotalSize, std::to_string(total)}});
}

void InstallerLogic::Impl::OnWorkProgressUpdated(unsigned long long /*now*/, unsigned long long /*total*/,
                                                 unsigned char percent)
{
    splash->UpdateProgress(percent);
}

void InstallerLogic::Impl::OnWorkFinished(unsigned long long total)
{
    downloadRunning = false;
    LOG(INFO) << "All products downloaded";
    IStatisticsTracker::Parameters parameters{{Param::kTotalSize, std::to_string(total)},
                                              {Param::kErrorCount, std::to_string(bundleFailedDownloads.load())}};
    AddTransferTiming(parameters, firstRunStart, total);
    tracker->TrackEvent(Event::kBundleDownloadFinished, parameters);
    splash->SetPage(ISplash::Wait);
    Install();
}

void InstallerLogic::Impl::OnWorkFailed(unsigned long long now, unsigned long long total, std::string error)
{
    downloadRunning = false;
    LOG(INFO) << "Download error. Downloaded " << now << " of " << total << " bytes";
    for (InstallerItem& product : installers) {
        if (product.status == InstallerItem::Downloaded) {
            continue;
        }
        // A product of a run that never reached it counts from the run's start.
        const auto zero = Clock::time_point{};
        IStatisticsTracker::Parameters parameters{{Param::kProductName, product.id},
                                                  {Param::kErrorCount, std::to_string(product.downloadErrors)}};
        AddTransferTiming(parameters, product.downloadStart > zero ? product.downloadStart : firstRunStart,
                          product.downloadedBytes);
        parameters.emplace_back(Param::kCurlError, error);
        if (product.status == InstallerItem::Downloading) {
            product.status = InstallerItem::DownloadFailed;
            // The part that arrived is never used: a retry downloads the image anew.
            DiscardImage(product);
        }
        // The event counts the errors before this one.
        ++product.downloadErrors;
        tracker->TrackEvent(Event::kProductDownloadError, parameters);
    }
    IStatisticsTracker::Parameters parameters{{Param::kDownloadedSize, std::to_string(now)},
                                              {Param::kTotalSize, std::to_string(total)},
                                              {Param::kErrorCount, std::to_string(bundleFailedDownloads.load())}};
    AddTransferTiming(parameters, firstRunStart, now);
    parameters.emplace_back(Param::kCurlError, error);
    tracker->TrackEvent(Event::kBundleDownloadError, parameters);
    Install();
}

} // namespace Korvel
