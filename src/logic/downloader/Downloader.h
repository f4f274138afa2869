#pragma once

#include "logic/downloader/DownloadInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvel {

class FakeThreadPool;
class DownloadBatch;

// Fetches a list of items at once on a worker thread. Observer calls are queued
// and run on the owner's thread by DoMainThreadWork (or by the next Download).
class Downloader {
public:
    // workQueued, when given, is called on any thread whenever an observer call
    // is queued, so the owner's loop can wake up.
    explicit Downloader(IDownloaderEvents& observer, std::function<void()> workQueued = {});
    virtual ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    void Download(std::vector<DownloadItem>&& items);
    void DoMainThreadWork();

private:
    IDownloaderEvents& m_observer;
    std::shared_ptr<FakeThreadPool> m_threadPool;
    std::unique_ptr<DownloadBatch> m_batch;
};

// The announced size of a download from a body-less request; 0 when unknown.
// Never throws.
std::uint64_t GetDownloadSize(const std::string& url);

} // namespace Korvel
