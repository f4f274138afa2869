/*
 * Loads page images into memory. Both load calls open a stream per image under a fresh id and pass
 * the batch to the downloader, whose items write into those buffers. Download events return
 * through the private overrides, which look the page up by id; a finished image is moved to the
 * observer and its entry erased.
 */
#pragma once

#include "logic/downloader/Downloader.h"
#include "splash/ISplash.h"

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {

class IStatisticsTracker;

namespace Curl {
class CurlShare;
} // namespace Curl

class ISplashImageControllerObserver {
public:
    virtual ~ISplashImageControllerObserver() = default;
    virtual void OnMainImageLoaded(std::string&& /*data*/) {}
    virtual void OnProgressImageLoaded(ISplash::Page /*page*/, std::string&& /*data*/) {}
    virtual void OnMainImageLoadError() {}
};

// Downloads the window's page images into memory and hands them to the
// observer. Each image is held up to kMaxPageImageBytes (8 MiB after
// decoding); a larger one fails its run like a broken download.
class SplashImageController : private IDownloaderEvents {
public:
    SplashImageController(ISplashImageControllerObserver& observer, std::shared_ptr<IStatisticsTracker> tracker,
                          std::function<void()> workQueued = {}, std::shared_ptr<const Curl::CurlShare> share = {});
    ~SplashImageController() override;
    SplashImageController(const SplashImageController&) = delete;
    SplashImageController& operator=(const SplashImageController&) = delete;

    void LoadProgressImages(std::vector<std::pair<ISplash::Page, std::string>>&& images);
    void LoadMainImage(const std::string& url);
    void DoMainThreadWork();

private:
    using Streams = std::map<std::string, std::pair<ISplash::Page, std::unique_ptr<std::ostringstream>>>;

    void OnItemDownloadStarted(const std::string& id, unsigned long long size) override;
    void OnItemDownloadFinished(const std::string& id, unsigned long long total) override;
    // Reports a main image error when the start page is the sole entry in streams; otherwise the
    // failure is tracked as progress and the observer hears nothing.
    void OnWorkFailed(unsigned long long now, unsigned long long total, std::string message) override;

    Streams::iterator AddStream(ISplash::Page page);
    static DownloadItem ImageItem(const Streams::value_type& entry, std::string url);
    void OnImageDataReady(ISplash::Page page, std::string&& data);

    ISplashImageControllerObserver& observer;
    std::unique_ptr<Downloader> downloader;
    // Must outlive running transfers. Members are destroyed in reverse order, this map before
    // downloader, so the destructor resets downloader first.
    Streams streams;
    int counter = 0;
    std::shared_ptr<IStatisticsTracker> tracker;
};

} // namespace Korvel
