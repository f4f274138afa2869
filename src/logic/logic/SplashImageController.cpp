#include "logic/logic/SplashImageController.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include <boost/algorithm/string/replace.hpp>
#include <glog/logging.h>

#include <cstdint>
#include <exception>
#include <fstream>

namespace Korvel {
namespace {

namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

// The most bytes one page image may hold once decoded. The window's pages
// show a few hundred KiB of picture each; three pages stay below 24 MiB
// whatever a server sends.
constexpr std::uint64_t kMaxPageImageBytes = 8 * 1024 * 1024;

const char* ImageType(ISplash::Page page)
{
    return page == ISplash::Start ? "main" : "progress";
}

// A copy of a finished image for inspection; it never affects the delivery.
void WriteDebugCopy(ISplash::Page page, const std::string& bytes)
{
    try {
        const boost::filesystem::path path =
            Util::CreateTempPath(Util::GetTempDir(), "png", "_" + std::to_string(static_cast<int>(page)));
        std::ofstream file(path.string(), std::ios::out | std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (const std::exception&) {
        // Skipped without a message, like a file that cannot be opened.
    }
}

} // namespace

SplashImageController::SplashImageController(ISplashImageControllerObserver& observer,
                                             std::shared_ptr<IStatisticsTracker> tracker,
                                             std::function<void()> workQueued,
                                             std::shared_ptr<const Curl::CurlShare> share)
    : observer(observer), downloader(std::make_unique<Downloader>(static_cast<IDownloaderEvents&>(*this),
                                                                  std::move(workQueued), std::move(share))),
      tracker(std::move(tracker))
{}

SplashImageController::~SplashImageController()
{
    LOG(INFO) << "SplashImageController destruction started";
    // Stops a running transfer before the streams it writes into go.
    downloader.reset();
    LOG(INFO) << "SplashImageController destructed";
}

void SplashImageController::LoadProgressImages(std::vector<std::pair<ISplash::Page, std::string>>&& images)
{
    std::vector<DownloadItem> items;
    items.reserve(images.size());
    for (std::pair<ISplash::Page, std::string>& image : images) {
        const Streams::iterator entry = AddStream(image.first);
        boost::algorithm::replace_all(image.second, "--locale--", Settings::CurrentLocale());
        items.push_back(ImageItem(*entry, std::move(image.second)));
    }
    downloader->Download(std::move(items));
}

void SplashImageController::LoadMainImage(const std::string& url)
{
    const Streams::iterator entry = AddStream(ISplash::Start);
    std::vector<DownloadItem> items;
    items.push_back(ImageItem(*entry, url));
    downloader->Download(std::move(items));
}

void SplashImageController::DoMainThreadWork()
{
    downloader->DoMainThreadWork();
}

SplashImageController::Streams::iterator SplashImageController::AddStream(ISplash::Page page)
{
    ++counter;
    return streams.emplace(std::to_string(counter), std::make_pair(page, std::make_unique<std::ostringstream>())).first;
}

DownloadItem SplashImageController::ImageItem(const Streams::value_type& entry, std::string url)
{
    // The item owns only a thin stream; the bytes stay in the entry.
    DownloadItem item{entry.first, std::move(url), std::make_unique<std::ostream>(entry.second.second->rdbuf())};
    item.maxBytes = kMaxPageImageBytes;
    return item;
}

void SplashImageController::OnImageDataReady(ISplash::Page page, std::string&& data)
{
    if (page == ISplash::Start) {
        observer.OnMainImageLoaded(std::move(data));
    } else {
        observer.OnProgressImageLoaded(page, std::move(data));
    }
}

void SplashImageController::OnItemDownloadStarted(const std::string& id, unsigned long long /*size*/)
{
    const Streams::iterator entry = streams.find(id);
    if (entry == streams.end()) {
        return;
    }
    tracker->TrackEvent(Event::kImageDownloadStarted, {{Param::kImageType, ImageType(entry->second.first)}});
}

void SplashImageController::OnItemDownloadFinished(const std::string& id, unsigned long long /*total*/)
{
    const Streams::iterator entry = streams.find(id);
    if (entry == streams.end()) {
        return;
    }
    const ISplash::Page page = entry->second.first;
    tracker->TrackEvent(Event::kImageDownloadCompleted, {{Param::kImageType, ImageType(page)}});

    std::string bytes = entry->second.second->str();
    // Only a stored true turns debug information on: a finished image must
    // reach the window whatever the store holds.
    if (LenientSettingOr<bool>(Settings::DebugInfo, false)) {
        WriteDebugCopy(page, bytes);
    }
    OnImageDataReady(page, std::move(bytes));
    streams.erase(entry);
}

void SplashImageController::OnWorkFailed(unsigned long long /*now*/, unsigned long long /*total*/, std::string message)
{
    const bool mainOnly = streams.size() == 1 && streams.begin()->second.first == ISplash::Start;
    if (mainOnly) {
        observer.OnMainImageLoadError();
    }
    tracker->TrackEvent(Event::kImageDownloadFailed,
                        {{Param::kImageType, mainOnly ? "main" : "progress"}, {Param::kCurlError, std::move(message)}});
}

} // namespace Korvel
