#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace Korvel {

// One download: the engine owns the stream from Download() on and destroys it
// when the transfer ends.
struct DownloadItem {
    std::string id;
    std::string url;
    std::unique_ptr<std::ostream> stream;
};

class IDownloadItemEvents {
public:
    virtual ~IDownloadItemEvents() = default;
    virtual void OnItemDownloadStarted(const std::string& /*id*/, unsigned long long /*size*/) {}
    virtual void OnItemProgressUpdated(const std::string& /*id*/, unsigned long long /*now*/,
                                       unsigned long long /*total*/, unsigned char /*percent*/) {}
    virtual void OnItemDownloadFinished(const std::string& /*id*/, unsigned long long /*total*/) {}
};

class IDownloadBatchEvents {
public:
    virtual ~IDownloadBatchEvents() = default;
    virtual void OnWorkStarted(unsigned long long /*total*/) {}
    virtual void OnWorkProgressUpdated(unsigned long long /*now*/, unsigned long long /*total*/,
                                       unsigned char /*percent*/) {}
    virtual void OnWorkFinished(unsigned long long /*total*/) {}
    virtual void OnWorkFailed(unsigned long long /*now*/, unsigned long long /*total*/, std::string /*message*/) {}
};

class IDownloaderEvents : public IDownloadItemEvents, public IDownloadBatchEvents {};

} // namespace Korvel
