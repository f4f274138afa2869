#include "logic/downloader/Downloader.h"

#include "logic/downloader/DownloadBatch.h"
#include "logic/downloader/FakeThreadPool.h"
#include "logic/helpers/CurlHelper.h"
#include "utils/Settings.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <any>

namespace Korvel {
namespace {

// A size query that gets less than 1 byte per second for 5 seconds gives up.
constexpr long kSizeQueryLowSpeedTimeSeconds = 5;
constexpr long kSizeQueryLowSpeedLimitBytes = 1;

} // namespace

Downloader::Downloader(IDownloaderEvents& observer, std::function<void()> workQueued)
    : m_observer(observer), m_threadPool(std::make_shared<FakeThreadPool>(std::move(workQueued)))
{
}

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
    m_batch = std::make_unique<DownloadBatch>(m_observer, m_threadPool, std::move(items));
}

void Downloader::DoMainThreadWork()
{
    // An observer call may destroy this downloader; the queue lives until the call returns.
    auto threadPool = m_threadPool;
    threadPool->ExecuteScheduledTasks();
}

std::uint64_t GetDownloadSize(const std::string& url)
{
    try {
        const std::any setting = Settings::Get(Settings::AssumeContentLengthUnavailable);
        if (setting.has_value() && !std::any_cast<std::string>(setting).empty()) {
            return 0;
        }
        Curl::CurlEasy easy(url);
        easy.Set(CURLOPT_NOBODY, 1L)
            .Set(CURLOPT_LOW_SPEED_TIME, kSizeQueryLowSpeedTimeSeconds)
            .Set(CURLOPT_LOW_SPEED_LIMIT, kSizeQueryLowSpeedLimitBytes)
            .Perform();
        const curl_off_t length = easy.GetContentLength();
        return length < 0 ? 0 : static_cast<std::uint64_t>(length);
    } catch (const std::exception& e) {
        LOG(INFO) << e.what();
        Core::TrackException(e);
        return 0;
    }
}

} // namespace Korvel
