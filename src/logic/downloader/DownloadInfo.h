#pragma once

#include <cstdint>
#include <limits>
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
    // The most bytes the stream takes, counted after any content decoding: a
    // longer body fails the run before more reaches the stream.
    std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
    // Fetched as the server stores it (no compressed encoding is asked for),
    // and held to the announced length as well: a body announced longer than
    // maxBytes fails the run before any byte reaches the stream, and a
    // shorter announced length is the bound. The announced length is
    // reported as the item's progress total, also for a refused body.
    bool asStored = false;
};

// An item's size, progress and bytes are those of the final 2xx response
// only: the body of a redirect or an error reply never reaches the stream,
// and its length is never reported; a final reply that is not 2xx fails the
// run with "curl_multi_perform failed: http response code = <status>".

class IDownloadItemEvents {
public:
    virtual ~IDownloadItemEvents() = default;
    virtual void OnItemDownloadStarted(const std::string& /*id*/, unsigned long long /*size*/) {}
    virtual void OnItemProgressUpdated(const std::string& /*id*/, unsigned long long /*now*/,
                                       unsigned long long /*total*/, unsigned char /*percent*/)
    {}
    virtual void OnItemDownloadFinished(const std::string& /*id*/, unsigned long long /*total*/) {}
};

class IDownloadBatchEvents {
public:
    virtual ~IDownloadBatchEvents() = default;
    virtual void OnWorkStarted(unsigned long long /*total*/) {}
    virtual void OnWorkProgressUpdated(unsigned long long /*now*/, unsigned long long /*total*/,
                                       unsigned char /*percent*/)
    {}
    virtual void OnWorkFinished(unsigned long long /*total*/) {}
    virtual void OnWorkFailed(unsigned long long /*now*/, unsigned long long /*total*/, std::string /*message*/) {}
};

class IDownloaderEvents : public IDownloadItemEvents, public IDownloadBatchEvents {};

} // namespace Korvel
