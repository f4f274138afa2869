#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvel {
namespace Curl {

class CurlShare;

// Connections a multi handle opens to one host at a time. A browser's limit:
// enough parallel transfers to fill a link, few enough that many small items
// reuse warm connections instead of paying a TLS handshake each.
constexpr long kMaxConnectionsPerHost = 8;

// Raised for CURLE_OPERATION_TIMEDOUT.
class RequestTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One HTTP(S) transfer with the program's fixed options and the system proxy.
class CurlEasy {
public:
    explicit CurlEasy(const std::string& url);
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CurlEasy& Set(CURLoption option, const void* value);
    CurlEasy& Set(CURLoption option, long value);
    // Callbacks are handed to libcurl as function pointers of their own type:
    // a function pointer passed through `const void*` is not portable.
    // curl_write_callback also serves CURLOPT_READFUNCTION (same signature).
    CurlEasy& Set(CURLoption option, curl_write_callback callback);
    CurlEasy& Set(CURLoption option, curl_xferinfo_callback callback);
    CurlEasy& Set(CURLoption option, curl_debug_callback callback);
    CurlEasy& Set(CURLoption option, curl_seek_callback callback);
    CurlEasy& SetHeader(const char* line);
    // Shares name lookups and TLS sessions with the other transfers of the
    // share, which this transfer keeps alive.
    CurlEasy& SetShare(std::shared_ptr<const CurlShare> share);
    void Perform();
    curl_off_t GetContentLength() const;
    // The HTTP status of the response being received, or of the last one; 0 before any.
    long GetResponseCode() const;
    bool operator==(const CurlEasy& other) const;

    CURL* Handle() const { return m_handle.get(); }

private:
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    // Destroyed after the handle that uses it.
    std::shared_ptr<const CurlShare> m_share;
    std::unique_ptr<curl_slist, SlistDeleter> m_headers;
    std::unique_ptr<CURL, EasyDeleter> m_handle;
};

// A set of transfers driven together by one thread. Idle connections stay in
// the multi handle's cache for its whole life, for the transfers added later;
// at most 8 connections per host are open at once, like a browser's, and the
// transfers beyond them wait for a connection to come free.
class CurlMulti {
public:
    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Another limit of connections open at once per host than the browser's 8.
    void LimitConnectionsPerHost(long count);
    void AddSession(const CurlEasy& easy);
    void RemoveSession(const CurlEasy& easy);
    void Perform();
    void Poll(std::chrono::milliseconds limit);
    // The one call another thread may make while Poll waits.
    void WakeUp() noexcept;
    // Transfers that finished successfully since the last call; throws for the
    // first failed one (what ended after it is taken too).
    std::list<std::reference_wrapper<const CurlEasy>> GetCompletedSessions();
    // Every transfer that ended since the last call, with libcurl's result; never throws for a failed one.
    std::vector<std::pair<std::reference_wrapper<const CurlEasy>, CURLcode>> TakeEndedSessions();

private:
    struct MultiDeleter {
        void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
    };

    std::unordered_map<CURL*, std::reference_wrapper<const CurlEasy>> m_transfers;
    std::unique_ptr<CURLM, MultiDeleter> m_handle;
};

} // namespace Curl
} // namespace Korvel
