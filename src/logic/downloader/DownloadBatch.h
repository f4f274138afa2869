#pragma once

#include "logic/downloader/DownloadInfo.h"
#include "logic/downloader/EventsDispatcher.h"
#include "logic/helpers/CurlHelper.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace Korvel {

// One download run: every item over the downloader's multi handle, driven by
// a worker thread of its own. Built and destroyed on the owner's thread;
// destruction stops the worker and waits for it. The multi handle outlives
// the run, so the next run reuses its idle connections.
class DownloadBatch {
public:
    DownloadBatch(IDownloaderEvents& observer, const std::shared_ptr<IThreadPool>& threadPool, Curl::CurlMulti& multi,
                  const std::shared_ptr<const Curl::CurlShare>& share, std::vector<DownloadItem>&& items);
    ~DownloadBatch();
    DownloadBatch(const DownloadBatch&) = delete;
    DownloadBatch& operator=(const DownloadBatch&) = delete;

private:
    class DownloadEntry;

    // The body of the worker.
    void Download();
    void UpdateTotals(std::uint64_t oldNow, std::uint64_t now, std::uint64_t oldTotal, std::uint64_t total);

    EventsDispatcher<IDownloadBatchEvents> m_dispatcher;
    // Driven by the worker while it lives; the owner's thread uses it only to
    // add and remove the run's transfers before and after that.
    Curl::CurlMulti& m_multi;
    std::list<DownloadEntry> m_entries;
    std::atomic<bool> m_stop{false};
    // Written by the worker only (inside libcurl's callbacks).
    std::atomic<std::uint64_t> m_bytesNow{0};
    std::atomic<std::uint64_t> m_bytesTotal{0};
    std::atomic<std::uint8_t> m_percent{0};
    std::thread m_worker;
};

} // namespace Korvel
