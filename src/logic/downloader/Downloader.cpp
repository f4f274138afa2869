#include "logic/downloader/Downloader.h"

#include "logic/downloader/DownloadBatch.h"
#include "logic/downloader/FakeThreadPool.h"
#include "logic/helpers/CurlHelper.h"

#include <glog/logging.h>

namespace Korvel {

Downloader::Downloader(IDownloaderEvents& observer, std::function<void()> workQueued,
                       std::shared_ptr<const Curl::CurlShare> share)
    : m_observer(observer), m_threadPool(std::make_shared<FakeThreadPool>(std::move(workQueued))),
      m_share(std::move(share)), m_multi(std::make_unique<Curl::CurlMulti>())
{}

Downloader::~Downloader()
{
    LOG(INFO) << "Downloader destruction started";
    m_batch.reset();
    LOG(INFO) << "Downloader destructed";
    // Queued calls are dropped, also those of a DoMainThreadWork that is running this destructor.
    m_threadPool->Close();
}

void Downloader::Download(std::vector<DownloadItem>&& items)
{
    m_batch.reset();
    // The old run's last events reach the observer before anything of the new run exists.
    auto threadPool = m_threadPool;
    threadPool->ExecuteScheduledTasks();
    m_batch = std::make_unique<DownloadBatch>(m_observer, m_threadPool, *m_multi, m_share, std::move(items));
}

void Downloader::DoMainThreadWork()
{
    // An observer call may destroy this downloader; the queue lives until the call returns.
    auto threadPool = m_threadPool;
    threadPool->ExecuteScheduledTasks();
}

} // namespace Korvel
