#include "logic/downloader/DownloadBatch.h"

#include "logic/helpers/CurlHelperDetail.h"
#include "logic/helpers/CurlShare.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <algorithm>

namespace Korvel {
namespace {

constexpr std::chrono::milliseconds kPollLimit{250};
// A transfer below 1 byte per second for 15 seconds is aborted as timed out.
constexpr long kLowSpeedTimeSeconds = 15;
constexpr long kLowSpeedLimitBytes = 1;
// libcurl's default 16 KiB receive buffer costs a quarter of the throughput on
// fast links (a read and a write call per 16 KiB); 256 KiB per transfer is
// still small and keeps memory independent of the download size.
constexpr long kReceiveBufferBytes = 256 * 1024;

std::uint8_t Percent(std::uint64_t now, std::uint64_t total)
{
    return static_cast<std::uint8_t>(now * 100 / total);
}

} // namespace

// One transfer of a run: its item, its easy handle (added to the run's multi
// handle for the entry's whole life) and its progress figures.
class DownloadBatch::DownloadEntry {
public:
    DownloadEntry(IDownloadItemEvents& observer, std::shared_ptr<IThreadPool> threadPool, DownloadBatch& batch,
                  const std::shared_ptr<const Curl::CurlShare>& share, DownloadItem&& item);
    ~DownloadEntry();
    DownloadEntry(const DownloadEntry&) = delete;
    DownloadEntry& operator=(const DownloadEntry&) = delete;

    const Curl::CurlEasy& Easy() const { return m_easy; }
    // The transfer ended with libcurl's result: a success, when the final
    // response was a 2xx one and the stream holds every byte, reports the
    // item; anything else throws the run's failure.
    void Ended(CURLcode code);

    static size_t WriteToFile(char* data, size_t size, size_t count, void* entry);
    static int UpdateProgress(void* entry, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

private:
    size_t Write(const char* data, size_t length);
    // The bytes the stream may still take. The bound is fixed when the body
    // starts: maxBytes, or for an item fetched as stored its announced length
    // when that is smaller; a body announced longer than maxBytes gets none.
    std::uint64_t Room();
    void Progress(std::uint64_t total, std::uint64_t now);

    EventsDispatcher<IDownloadItemEvents> m_dispatcher;
    DownloadBatch& m_batch;
    DownloadItem m_item;
    std::uint64_t m_lastNow = 0;
    std::uint64_t m_lastTotal = 0;
    Curl::CurlEasy m_easy;
    std::uint8_t m_lastPercent = 0;
    // Bytes the stream took, and the most it may take (worker only).
    std::uint64_t m_written = 0;
    std::optional<std::uint64_t> m_limit;
    bool m_announcedTooLong = false;
    // The status of a response whose body was refused as not the item's (0: none).
    long m_refusedStatus = 0;
};

DownloadBatch::DownloadEntry::DownloadEntry(IDownloadItemEvents& observer, std::shared_ptr<IThreadPool> threadPool,
                                            DownloadBatch& batch, const std::shared_ptr<const Curl::CurlShare>& share,
                                            DownloadItem&& item)
    : m_dispatcher(std::move(threadPool), observer), m_batch(batch), m_item(std::move(item)), m_easy(m_item.url)
{
    if (m_item.asStored) {
        // No compressed encoding: the body is the stored file, and its announced length is its size.
        m_easy.Set(CURLOPT_ACCEPT_ENCODING, static_cast<const void*>(nullptr));
    }
    m_easy.SetShare(share)
        .Set(CURLOPT_WRITEFUNCTION, &DownloadEntry::WriteToFile)
        .Set(CURLOPT_WRITEDATA, this)
        .Set(CURLOPT_XFERINFOFUNCTION, &DownloadEntry::UpdateProgress)
        .Set(CURLOPT_XFERINFODATA, this)
        .Set(CURLOPT_NOPROGRESS, 0L)
        .Set(CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds)
        .Set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes)
        .Set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    m_batch.m_multi.AddSession(m_easy);
    try {
        LOG(INFO) << "Item " << m_item.id << " download from " << m_item.url << " started";
        m_dispatcher.DispatchEvent(&IDownloadItemEvents::OnItemDownloadStarted, m_item.id, 0ULL);
    } catch (...) {
        // The destructor does not run for a half-built entry: take the transfer out here.
        m_batch.m_multi.RemoveSession(m_easy);
        throw;
    }
}

DownloadBatch::DownloadEntry::~DownloadEntry()
{
    try {
        m_batch.m_multi.RemoveSession(m_easy);
    } catch (const std::exception& e) {
        LOG(INFO) << e.what();
        Core::TrackException(e);
    }
    // Closes a file stream.
    m_item.stream.reset();
}

void DownloadBatch::DownloadEntry::Ended(CURLcode code)
{
    if (m_refusedStatus != 0 && code == CURLE_WRITE_ERROR) {
        Curl::ThrowStatusFailure("curl_multi_perform", m_refusedStatus);
    }
    Curl::CheckFinalResponse("curl_multi_perform", m_easy.Handle(), code);
    // A stream that failed to open, or whose last bytes cannot be written, must
    // not be reported as a finished download.
    if (!m_item.stream || !m_item.stream->flush()) {
        throw std::runtime_error("Item " + m_item.id + " write error: the output stream failed");
    }
    LOG(INFO) << "Item " << m_item.id << " download finished";
    m_dispatcher.DispatchEvent(&IDownloadItemEvents::OnItemDownloadFinished, m_item.id,
                               static_cast<unsigned long long>(m_lastTotal));
}

size_t DownloadBatch::DownloadEntry::WriteToFile(char* data, size_t size, size_t count, void* entry)
{
    return static_cast<DownloadEntry*>(entry)->Write(data, size * count);
}

// Returns the bytes the stream took: anything short of the chunk makes libcurl
// fail the transfer with a write error.
size_t DownloadBatch::DownloadEntry::Write(const char* data, size_t length)
{
    if (m_batch.m_stop) {
        return 0;
    }
    if (length == 0) {
        return 0;
    }
    try {
        const long status = m_easy.GetResponseCode();
        if (!Curl::IsSuccessStatus(status)) {
            if (m_refusedStatus == 0) {
                LOG(INFO) << "Item " << m_item.id << " write error: the body of a " << status
                          << " response is not the item";
            }
            m_refusedStatus = status;
            return 0;
        }
        if (length > Room()) {
            if (!m_announcedTooLong) {
                LOG(INFO) << "Item " << m_item.id << " write error: the body is longer than " << *m_limit << " bytes";
            }
            return 0;
        }
        std::streambuf* buffer = m_item.stream && m_item.stream->good() ? m_item.stream->rdbuf() : nullptr;
        const std::streamsize stored =
            buffer != nullptr ? buffer->sputn(data, static_cast<std::streamsize>(length)) : 0;
        if (static_cast<size_t>(stored) != length) {
            LOG(INFO) << "Item " << m_item.id << " write error: the stream took " << stored << " of " << length
                      << " bytes";
        }
        m_written += static_cast<std::uint64_t>(std::max<std::streamsize>(stored, 0));
        return static_cast<size_t>(stored);
    } catch (const std::exception& e) {
        LOG(INFO) << "Item " << m_item.id << " write error: " << e.what();
        Core::TrackException(e);
        return 0;
    }
}

std::uint64_t DownloadBatch::DownloadEntry::Room()
{
    if (!m_limit) {
        m_limit = m_item.maxBytes;
        if (m_item.asStored) {
            const curl_off_t announced = m_easy.GetContentLength();
            if (announced > 0) {
                // Reported before the body may be refused, so that the owner
                // learns what the server now says.
                Progress(static_cast<std::uint64_t>(announced), m_written);
            }
            if (announced >= 0) {
                m_limit = std::min(m_item.maxBytes, static_cast<std::uint64_t>(announced));
                m_announcedTooLong = static_cast<std::uint64_t>(announced) > m_item.maxBytes;
                if (m_announcedTooLong) {
                    LOG(INFO) << "Item " << m_item.id << " write error: the server announces " << announced
                              << " bytes, more than " << m_item.maxBytes;
                }
            }
        }
    }
    return m_announcedTooLong ? 0 : *m_limit - m_written;
}

int DownloadBatch::DownloadEntry::UpdateProgress(void* entry, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                                                 curl_off_t)
{
    auto* self = static_cast<DownloadEntry*>(entry);
    if (self->m_batch.m_stop) {
        return -1;
    }
    if (dltotal <= 0) {
        return 0;
    }
    try {
        if (!Curl::IsSuccessStatus(self->m_easy.GetResponseCode())) {
            return 0;
        }
        self->Progress(static_cast<std::uint64_t>(dltotal), static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)));
    } catch (const std::exception& e) {
        LOG(INFO) << "Item " << self->m_item.id << " write error: " << e.what();
        Core::TrackException(e);
    }
    return 0;
}

void DownloadBatch::DownloadEntry::Progress(std::uint64_t total, std::uint64_t now)
{
    const std::uint8_t percent = Percent(now, total);
    // A new announced length is reported even when the percentage stays: it
    // is what the server now says the item's size is.
    if (percent != m_lastPercent || total != m_lastTotal) {
        m_lastPercent = percent;
        m_dispatcher.DispatchEvent(&IDownloadItemEvents::OnItemProgressUpdated, m_item.id,
                                   static_cast<unsigned long long>(now), static_cast<unsigned long long>(total),
                                   static_cast<unsigned char>(percent));
    }
    const std::uint64_t oldNow = m_lastNow;
    const std::uint64_t oldTotal = m_lastTotal;
    m_lastNow = now;
    m_lastTotal = total;
    m_batch.UpdateTotals(oldNow, now, oldTotal, total);
}

void DownloadBatch::UpdateTotals(std::uint64_t oldNow, std::uint64_t now, std::uint64_t oldTotal, std::uint64_t total)
{
    m_bytesNow -= oldNow;
    m_bytesNow += now;
    m_bytesTotal -= oldTotal;
    m_bytesTotal += total;
    const std::uint64_t sumTotal = m_bytesTotal;
    if (sumTotal == 0) {
        return;
    }
    const std::uint8_t percent = Percent(m_bytesNow, sumTotal);
    if (m_percent.exchange(percent) == percent) {
        return;
    }
    m_dispatcher.DispatchEvent(
        &IDownloadBatchEvents::OnWorkProgressUpdated, static_cast<unsigned long long>(m_bytesNow.load()),
        static_cast<unsigned long long>(m_bytesTotal.load()), static_cast<unsigned char>(m_percent.load()));
}

DownloadBatch::DownloadBatch(IDownloaderEvents& observer, const std::shared_ptr<IThreadPool>& threadPool,
                             Curl::CurlMulti& multi, const std::shared_ptr<const Curl::CurlShare>& share,
                             std::vector<DownloadItem>&& items)
    : m_dispatcher(threadPool, observer), m_multi(multi)
{
    // When an entry cannot be built, those built so far are destroyed with
    // the half-built run and take their transfers out of the multi handle.
    for (DownloadItem& item : items) {
        m_entries.emplace_back(observer, threadPool, *this, share, std::move(item));
    }
    m_worker = std::thread(&DownloadBatch::Download, this);
}

DownloadBatch::~DownloadBatch()
{
    m_stop = true;
    m_multi.WakeUp();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_entries.clear();
}

void DownloadBatch::Download()
{
    LOG(INFO) << "Download started";
    std::string message;
    try {
        m_dispatcher.DispatchEvent(&IDownloadBatchEvents::OnWorkStarted,
                                   static_cast<unsigned long long>(m_bytesTotal.load()));
        while (!m_entries.empty() && !m_stop) {
            m_multi.Perform();
            // A stop while libcurl ran ends the run as a stop, not as the
            // transfer errors that the callbacks' abort causes.
            if (m_stop) {
                break;
            }
            // In libcurl's order: the transfers that ended well before the
            // first failure are reported, the failure ends the run.
            for (const auto& [done, code] : m_multi.TakeEndedSessions()) {
                // A structured binding cannot be captured before C++20.
                const Curl::CurlEasy& easy = done.get();
                const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                                [&easy](const DownloadEntry& e) { return e.Easy() == easy; });
                if (entry == m_entries.end()) {
                    continue;
                }
                entry->Ended(code);
                m_entries.erase(entry);
            }
            if (m_entries.empty()) {
                LOG(INFO) << "Download finished";
                m_dispatcher.DispatchEvent(&IDownloadBatchEvents::OnWorkFinished,
                                           static_cast<unsigned long long>(m_bytesTotal.load()));
                return;
            }
            m_multi.Poll(kPollLimit);
        }
    } catch (const std::exception& e) {
        LOG(INFO) << "Downloader error: " << e.what();
        Core::TrackException(e);
        message = e.what();
    }
    m_entries.clear();
    m_dispatcher.DispatchEvent(&IDownloadBatchEvents::OnWorkFailed, static_cast<unsigned long long>(m_bytesNow.load()),
                               static_cast<unsigned long long>(m_bytesTotal.load()), std::move(message));
}

} // namespace Korvel
