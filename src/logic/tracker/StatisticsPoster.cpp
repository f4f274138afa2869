#include "logic/tracker/StatisticsPoster.h"

#include "logic/helpers/CurlHelper.h"

#include "Vek/Networking/RedirectRule.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Korvel {
namespace {

// A POST that moves less than a byte a second for this long is given up: the
// server is gone. A slow server that answers within it is waited for, so a
// package it took is not sent again.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 30;

namespace HttpClient {

// Where the next byte of one attempt's body is.
struct BodyCursor {
    const char* start = nullptr;
    std::size_t size = 0;
    const char* next = nullptr;
    std::size_t left = 0;
};

size_t CurlContentWriter(char* buffer, size_t size, size_t count, void* cursor)
{
    auto* body = static_cast<BodyCursor*>(cursor);
    const size_t n = std::min(size * count, body->left);
    std::memcpy(buffer, body->next, n);
    body->next += n;
    body->left -= n;
    return n;
}

// Lets libcurl send the body again when a redirect repeats the POST or a
// kept-alive connection turns out closed.
int CurlContentSeeker(void* cursor, curl_off_t offset, int origin)
{
    auto* body = static_cast<BodyCursor*>(cursor);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > body->size) {
        return CURL_SEEKFUNC_FAIL;
    }
    body->next = body->start + offset;
    body->left = body->size - static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// What came back: only counted. Without this callback libcurl would print the
// server's text on standard output.
struct Reply {
    std::size_t bytes = 0;
    bool tooLong = false;
};

size_t CurlReplyReader(char*, size_t size, size_t count, void* reply)
{
    auto* answer = static_cast<Reply*>(reply);
    const size_t n = size * count;
    if (n > StatisticsPoster::kReplyLimitBytes - answer->bytes) {
        answer->tooLong = true;
        return 0;
    }
    answer->bytes += n;
    return n;
}

} // namespace HttpClient
} // namespace

class StatisticsPoster::Impl {
public:
    Impl(std::function<bool()> stopping, std::shared_ptr<const Curl::CurlShare> share)
        : m_stopping(std::move(stopping)), m_share(std::move(share))
    {}

    bool Post(const std::string& url, const std::string& package, std::optional<std::chrono::milliseconds> limit)
    {
        Curl::CurlEasy& easy = Easy(url);
        m_cursor = {package.data(), package.size(), package.data(), package.size()};
        m_reply = {};
        m_cutAt.reset();
        // libcurl takes 0 for "no limit": a spent limit is 1 ms.
        const long limitMs = limit ? std::max<long>(1, static_cast<long>(limit->count())) : 0L;
        // The URL is set here, so its redirect rule too (a transfer that starts on https stays on https).
        easy.Set(CURLOPT_URL, url.c_str())
            .Set(CURLOPT_REDIR_PROTOCOLS_STR, Networking::RedirectProtocolsFor(url))
            .Set(CURLOPT_POSTFIELDSIZE, static_cast<long>(package.size()))
            .Set(CURLOPT_TIMEOUT_MS, limitMs);
        try {
            easy.Perform();
        } catch (const std::exception&) {
            // A reply is only read after a status below 400: the server took the package.
            if (!m_reply.tooLong) {
                throw;
            }
            LOG(INFO) << "Statistics reply longer than " << kReplyLimitBytes << " bytes: the rest was not read";
        }
        return m_cursor.left == 0;
    }

private:
    // The handle of every POST, made for the first one.
    Curl::CurlEasy& Easy(const std::string& url)
    {
        if (!m_easy) {
            auto easy = std::make_unique<Curl::CurlEasy>(url);
            easy->Set(CURLOPT_POST, 1L)
                .Set(CURLOPT_READFUNCTION, &HttpClient::CurlContentWriter)
                .Set(CURLOPT_READDATA, &m_cursor)
                .Set(CURLOPT_SEEKFUNCTION, &HttpClient::CurlContentSeeker)
                .Set(CURLOPT_SEEKDATA, &m_cursor)
                // A redirected package stays a POST with its body (libcurl would turn 301-303 into a GET).
                .Set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL))
                .Set(CURLOPT_WRITEFUNCTION, &HttpClient::CurlReplyReader)
                .Set(CURLOPT_WRITEDATA, &m_reply)
                .Set(CURLOPT_NOPROGRESS, 0L)
                .Set(CURLOPT_XFERINFOFUNCTION, &Impl::Progress)
                .Set(CURLOPT_XFERINFODATA, this)
                .Set(CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond)
                .Set(CURLOPT_LOW_SPEED_TIME, kStallSeconds)
                .SetHeader("Content-Type: text/xml;charset=utf-8")
                .SetShare(m_share);
            m_easy = std::move(easy);
        }
        return *m_easy;
    }

    // libcurl asks this about once a second and on every piece moved: once
    // stopping, the POST gets kStopLimit more.
    static int Progress(void* impl, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        try {
            auto* self = static_cast<Impl*>(impl);
            const auto now = std::chrono::steady_clock::now();
            if (!self->m_cutAt && self->m_stopping()) {
                self->m_cutAt = now + kStopLimit;
            }
            return self->m_cutAt && now >= *self->m_cutAt ? 1 : 0;
        } catch (const std::exception& e) {
            LOG(INFO) << e.what();
            return 1;
        }
    }

    std::function<bool()> m_stopping;
    std::shared_ptr<const Curl::CurlShare> m_share;
    HttpClient::BodyCursor m_cursor;
    HttpClient::Reply m_reply;
    std::optional<std::chrono::steady_clock::time_point> m_cutAt;
    // Last: it points at the members above until it is gone.
    std::unique_ptr<Curl::CurlEasy> m_easy;
};

StatisticsPoster::StatisticsPoster(std::function<bool()> stopping, std::shared_ptr<const Curl::CurlShare> share)
    : m_impl(std::make_unique<Impl>(std::move(stopping), std::move(share)))
{}

StatisticsPoster::~StatisticsPoster() = default;

bool StatisticsPoster::Post(const std::string& url, const std::string& package,
                            std::optional<std::chrono::milliseconds> limit)
{
    return m_impl->Post(url, package, limit);
}

} // namespace Korvel
