#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace Korvel {
namespace Curl {

// Name lookups and TLS sessions that the installer's transfers share, from
// any thread: a new connection to a host met before skips the lookup and
// resumes its TLS session instead of a full handshake.
//
//   auto share = std::make_shared<const Curl::CurlShare>();   // one for the whole program
//   Curl::CurlEasy easy(url);
//   easy.SetShare(share);                                      // before the transfer runs
//
// Idle connections are not shared: libcurl does not support one connection
// cache between threads. They stay with each multi handle (and with an easy
// handle that is performed again).
class CurlShare {
public:
    CurlShare();
    // Every transfer that uses the share must be gone (CurlEasy keeps it alive
    // for as long as it needs it).
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* Handle() const { return m_handle.get(); }

private:
    struct ShareDeleter {
        void operator()(CURLSH* handle) const;
    };

    static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* share);
    static void Unlock(CURL* handle, curl_lock_data data, void* share);

    // One lock per kind of data, as libcurl asks. Before the handle: its
    // cleanup still takes the lock of the share itself.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
    std::unique_ptr<CURLSH, ShareDeleter> m_handle;
};

} // namespace Curl
} // namespace Korvel
