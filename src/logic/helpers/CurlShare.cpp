#include "logic/helpers/CurlShare.h"

#include <glog/logging.h>

#include <stdexcept>
#include <string>

namespace Korvel {
namespace Curl {
namespace {

void CheckShare(const char* name, CURLSHcode code)
{
    if (code != CURLSHE_OK) {
        throw std::runtime_error(std::string(name) + " failed: " + curl_share_strerror(code));
    }
}

} // namespace

void CurlShare::ShareDeleter::operator()(CURLSH* handle) const
{
    const CURLSHcode code = curl_share_cleanup(handle);
    if (code != CURLSHE_OK) {
        LOG(WARNING) << "curl_share_cleanup failed: " << curl_share_strerror(code);
    }
}

CurlShare::CurlShare() : m_handle(curl_share_init())
{
    if (!m_handle) {
        throw std::runtime_error("curl_share_init failed");
    }
    CURLSH* share = m_handle.get();
    // The parentheses call the function itself: libcurl's type-checking macro
    // does not know the callback types of a share.
    CheckShare("curl_share_setopt", (curl_share_setopt)(share, CURLSHOPT_USERDATA, this));
    CheckShare("curl_share_setopt", (curl_share_setopt)(share, CURLSHOPT_LOCKFUNC, &CurlShare::Lock));
    CheckShare("curl_share_setopt", (curl_share_setopt)(share, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock));
    CheckShare("curl_share_setopt", (curl_share_setopt)(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
    CheckShare("curl_share_setopt", (curl_share_setopt)(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
}

CurlShare::~CurlShare() = default;

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* share)
{
    // Shared and single access both take the one lock of the kind.
    static_cast<CurlShare*>(share)->m_locks[static_cast<std::size_t>(data)].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* share)
{
    static_cast<CurlShare*>(share)->m_locks[static_cast<std::size_t>(data)].unlock();
}

} // namespace Curl
} // namespace Korvel
