#pragma once

#include "logic/downloader/DownloadInfo.h"

#include <functional>
#include <memory>
#include <vector>

namespace Korvel {

namespace Curl {
class CurlMulti;
class CurlShare;
} // namespace Curl

class FakeThreadPool;
class DownloadBatch;

// Fetches a list of items at once on a worker thread. Observer calls are queued
// and run on the owner's thread by DoMainThreadWork (or by the next Download).
// One multi handle serves every run, so later items and runs reuse the
// connections of earlier ones (at most 8 per host at a time).
class Downloader {
public:
    // workQueued, when given, is called on any thread whenever an observer call
    // is queued, so the owner's loop can wake up. share, when given, lends its
    // name lookups and TLS sessions to every transfer.
    explicit Downloader(IDownloaderEvents& observer, std::function<void()> workQueued = {},
                        std::shared_ptr<const Curl::CurlShare> share = {});
    virtual ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    void Download(std::vector<DownloadItem>&& items);
    void DoMainThreadWork();

private:
    IDownloaderEvents& m_observer;
    std::shared_ptr<FakeThreadPool> m_threadPool;
    std::shared_ptr<const Curl::CurlShare> m_share;
    // Before the run, which uses it until it is gone.
    std::unique_ptr<Curl::CurlMulti> m_multi;
    std::unique_ptr<DownloadBatch> m_batch;
};

} // namespace Korvel
