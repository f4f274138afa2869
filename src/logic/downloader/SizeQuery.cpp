#include "logic/downloader/SizeQuery.h"

#include "logic/helpers/CurlHelper.h"
#include "logic/helpers/CurlHelperDetail.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Korvel {
namespace {

// A size query that gets less than 1 byte per second for 5 seconds gives up.
constexpr long kLowSpeedTimeSeconds = 5;
constexpr long kLowSpeedLimitBytes = 1;
// The longest wait for network activity; a stop wakes the wait at once.
constexpr std::chrono::milliseconds kPollLimit{250};
// Size queries are single small requests: a bundle's all go out at once, so
// the start page waits for the slowest one rather than for rounds of them.
// The bound only keeps an absurd bundle from opening thousands of connections.
constexpr long kMaxQueriesPerHost = 32;

// A size that cannot be learned is no failure of the caller: it is logged and
// reported as a caught exception, and counts as 0.
void ReportFailure(const std::exception& e)
{
    LOG(INFO) << e.what();
    Core::TrackException(e);
}

// True when the setting asks for no size queries.
bool SizesUnavailable()
{
    return !StrictSetting<std::string>(Settings::AssumeContentLengthUnavailable).empty();
}

} // namespace

class SizeQuery::Impl {
public:
    Impl(std::vector<std::string> urls, std::shared_ptr<const Curl::CurlShare> share, std::function<void()> finished)
        : m_urls(std::move(urls)), m_share(std::move(share)), m_finished(std::move(finished))
    {
        bool ask = !m_urls.empty();
        try {
            ask = ask && !SizesUnavailable();
        } catch (const std::exception& e) {
            // As a failed query for every URL.
            for (std::size_t i = 0; i < m_urls.size(); ++i) {
                ReportFailure(e);
            }
            ask = false;
        }
        if (!ask) {
            Publish(std::vector<std::uint64_t>(m_urls.size(), 0));
            return;
        }
        m_multi.LimitConnectionsPerHost(kMaxQueriesPerHost);
        m_worker = std::thread(&Impl::Run, this);
    }

    ~Impl()
    {
        m_stop = true;
        m_multi.WakeUp();
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    bool WaitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_answered.wait_for(lock, limit, [this] { return m_done; });
    }

    std::vector<std::uint64_t> Sizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes;
    }

private:
    // The body of the worker.
    void Run()
    {
        std::vector<std::uint64_t> sizes(m_urls.size(), 0);
        // Before the transfers: each leaves the multi handle before it goes.
        std::list<Curl::CurlEasy> transfers;
        std::unordered_map<CURL*, std::size_t> indexOf;
        try {
            for (std::size_t i = 0; i < m_urls.size(); ++i) {
                try {
                    Curl::CurlEasy& easy = transfers.emplace_back(m_urls[i]);
                    // The length as stored, which the download fetches and
                    // is held to, not that of a compressed encoding.
                    easy.Set(CURLOPT_ACCEPT_ENCODING, static_cast<const void*>(nullptr))
                        .SetShare(m_share)
                        .Set(CURLOPT_NOBODY, 1L)
                        .Set(CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds)
                        .Set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
                    m_multi.AddSession(easy);
                    indexOf.emplace(easy.Handle(), i);
                } catch (const std::exception& e) {
                    ReportFailure(e);
                }
            }
            while (!indexOf.empty() && !m_stop) {
                m_multi.Perform();
                for (const auto& [easy, code] : m_multi.TakeEndedSessions()) {
                    const auto entry = indexOf.find(easy.get().Handle());
                    if (entry == indexOf.end()) {
                        continue;
                    }
                    sizes[entry->second] = SizeOf(easy.get(), code);
                    indexOf.erase(entry);
                    m_multi.RemoveSession(easy.get());
                }
                if (!indexOf.empty()) {
                    m_multi.Poll(kPollLimit);
                }
            }
        } catch (const std::exception& e) {
            // The multi handle failed: the sizes not known yet stay 0.
            ReportFailure(e);
        }
        // Requests still running (a stop) leave without a report.
        for (const Curl::CurlEasy& easy : transfers) {
            if (indexOf.count(easy.Handle()) != 0) {
                RemoveQuietly(easy);
            }
        }
        transfers.clear();
        Publish(std::move(sizes));
    }

    static std::uint64_t SizeOf(const Curl::CurlEasy& easy, CURLcode code)
    {
        try {
            // Only a 2xx response's length is the file's.
            Curl::CheckFinalResponse("curl_multi_perform", easy.Handle(), code);
            const curl_off_t length = easy.GetContentLength();
            return length < 0 ? 0 : static_cast<std::uint64_t>(length);
        } catch (const std::exception& e) {
            ReportFailure(e);
            return 0;
        }
    }

    void RemoveQuietly(const Curl::CurlEasy& easy)
    {
        try {
            m_multi.RemoveSession(easy);
        } catch (const std::exception& e) {
            LOG(INFO) << e.what();
        }
    }

    void Publish(std::vector<std::uint64_t> sizes)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sizes = std::move(sizes);
            m_done = true;
        }
        m_answered.notify_all();
        if (m_finished) {
            m_finished();
        }
    }

    const std::vector<std::string> m_urls;
    const std::shared_ptr<const Curl::CurlShare> m_share;
    const std::function<void()> m_finished;
    // Made on the owner's thread, so that a stop can wake it at any time.
    Curl::CurlMulti m_multi;
    std::atomic<bool> m_stop{false};

    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_done = false;
    std::vector<std::uint64_t> m_sizes;

    std::thread m_worker;
};

SizeQuery::SizeQuery(std::vector<std::string> urls, std::shared_ptr<const Curl::CurlShare> share,
                     std::function<void()> finished)
    : m_impl(std::make_unique<Impl>(std::move(urls), std::move(share), std::move(finished)))
{}

SizeQuery::~SizeQuery() = default;

bool SizeQuery::WaitFor(std::chrono::milliseconds limit) const
{
    return m_impl->WaitFor(limit);
}

std::vector<std::uint64_t> SizeQuery::Sizes() const
{
    return m_impl->Sizes();
}

} // namespace Korvel
