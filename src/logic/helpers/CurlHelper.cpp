#include "logic/helpers/CurlHelper.h"

#include "logic/helpers/CurlHelperDetail.h"
#include "logic/helpers/CurlShare.h"

#include "Vek/Networking/NativeProxyProvider.h"
#include "Vek/Networking/ProxyUrl.h"
#include "Vek/Networking/RedirectRule.h"

#include <glog/logging.h>

#include <cstdlib>

namespace Korvel {
namespace Curl {
namespace {

// Redirects and protocols: web downloads only, never file:// or other schemes
// that a redirect could point at.
constexpr long kMaxRedirects = 10;
// Idle connections a multi handle keeps for later transfers: those of two
// hosts at the limit above. libcurl's default shrinks with the number of
// transfers, so a run's last transfer would close the connections that the
// next run could reuse.
constexpr long kMaxCachedConnections = 2 * kMaxConnectionsPerHost;
// Bounds name lookup and connect, so a size query on the logic thread cannot hang for minutes.
constexpr long kConnectTimeoutSeconds = 30;

// The fixed text of an HTTP status that ends a transfer.
std::string StatusText(long status)
{
    return "http response code = " + std::to_string(status);
}

// Initialises libcurl before main and cleans it up after main returns.
class CurlGlobal {
public:
    CurlGlobal()
    {
        const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
        if (code != CURLE_OK) {
            throw std::runtime_error(std::string("curl_global_init failed: ") + curl_easy_strerror(code));
        }
    }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

const CurlGlobal g_curlGlobal;

// Every transfer asks for the verbose trace and drops it here.
int CurlDebugCallback(CURL*, curl_infotype, char*, size_t, void*)
{
    return 0;
}

[[noreturn]] void ThrowEasyError(const char* name, CURLcode code)
{
    throw std::runtime_error(std::string(name) + " failed: " + curl_easy_strerror(code));
}

// One value of the exact type that the option expects. The parentheses call
// the function itself rather than libcurl's type-checking macro, which cannot
// see through a wrapper; the typed Set overloads keep that check.
template <typename T>
void SetOption(CURL* handle, CURLoption option, T value)
{
    const CURLcode code = (curl_easy_setopt)(handle, option, value);
    if (code != CURLE_OK) {
        ThrowEasyError("curl_easy_setopt", code);
    }
}

void CheckMulti(const char* name, CURLMcode code)
{
    if (code != CURLM_OK) {
        throw std::runtime_error(std::string(name) + " failed: " + curl_multi_strerror(code));
    }
}

// The conventional variable that names a trust bundle; libcurl itself leaves it to its tool.
const char* CaBundleFromEnvironment()
{
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    return bundle != nullptr && *bundle != '\0' ? bundle : nullptr;
}

} // namespace

void CheckResult(const std::string& name, CURL* handle, CURLcode code)
{
    if (code == CURLE_OK) {
        return;
    }
    std::string detail = curl_easy_strerror(code);
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        detail = StatusText(status);
    }
    long proxyStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    detail += Networking::ProxyRefusalDetail(proxyStatus);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        throw RequestTimeout(name + " failed: " + detail);
    }
    throw std::runtime_error(name + " failed: " + detail);
}

void CheckFinalResponse(const std::string& name, CURL* handle, CURLcode code)
{
    CheckResult(name, handle, code);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccessStatus(status)) {
        ThrowStatusFailure(name, status);
    }
}

bool IsSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

void ThrowStatusFailure(const std::string& name, long status)
{
    throw std::runtime_error(name + " failed: " + StatusText(status));
}

std::string ProxyAddress(const Networking::ProxyInfo& proxy)
{
    return Networking::ProxySchemeName(proxy.type) + "://" + proxy.host;
}

CurlEasy::CurlEasy(const std::string& url) : m_handle(curl_easy_init())
{
    if (!m_handle) {
        throw std::runtime_error("curl_easy_init failed");
    }
    Set(CURLOPT_URL, url.c_str());
    Set(CURLOPT_ACCEPT_ENCODING, "");
    Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(CURLOPT_FOLLOWLOCATION, 1L);
    Set(CURLOPT_MAXREDIRS, kMaxRedirects);
    Set(CURLOPT_PROTOCOLS_STR, Networking::kTransferProtocols);
    Set(CURLOPT_REDIR_PROTOCOLS_STR, Networking::RedirectProtocolsFor(url));
    Set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    Set(CURLOPT_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caBundle = CaBundleFromEnvironment();
    if (caBundle != nullptr) {
        Set(CURLOPT_CAINFO, caBundle);
    }
    Set(CURLOPT_VERBOSE, 1L);
    Set(CURLOPT_DEBUGFUNCTION, &CurlDebugCallback);
    Set(CURLOPT_NOSIGNAL, 1L);
    // Ending a transfer never waits for a name lookup that hangs: the lookup
    // thread is left to finish on its own, so a stop is prompt whatever the network does.
    Set(CURLOPT_QUICK_EXIT, 1L);
    Set(CURLOPT_FAILONERROR, 1L);

    static std::unique_ptr<Networking::NativeProxyProvider> proxyProvider =
        std::make_unique<Networking::NativeProxyProvider>();
    const Networking::ProxyInfo proxy = proxyProvider->getProxy(url);
    if (proxy.type != Networking::ProxyInfo::None) {
        const std::string address = ProxyAddress(proxy);
        Set(CURLOPT_PROXY, address.c_str());
        Set(CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        if (caBundle != nullptr) {
            Set(CURLOPT_PROXY_CAINFO, caBundle);
        }
        // As options of their own, already decoded: the address stays free of them.
        if (proxy.HasCredentials()) {
            Set(CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            Set(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    }
}

// Members go in reverse order: the handle that points at the header list first, then the list.
CurlEasy::~CurlEasy() = default;

CurlEasy& CurlEasy::Set(CURLoption option, const void* value)
{
    SetOption(m_handle.get(), option, value);
    return *this;
}

CurlEasy& CurlEasy::Set(CURLoption option, long value)
{
    SetOption(m_handle.get(), option, value);
    return *this;
}

CurlEasy& CurlEasy::Set(CURLoption option, curl_write_callback callback)
{
    SetOption(m_handle.get(), option, callback);
    return *this;
}

CurlEasy& CurlEasy::Set(CURLoption option, curl_xferinfo_callback callback)
{
    SetOption(m_handle.get(), option, callback);
    return *this;
}

CurlEasy& CurlEasy::Set(CURLoption option, curl_debug_callback callback)
{
    SetOption(m_handle.get(), option, callback);
    return *this;
}

CurlEasy& CurlEasy::Set(CURLoption option, curl_seek_callback callback)
{
    SetOption(m_handle.get(), option, callback);
    return *this;
}

CurlEasy& CurlEasy::SetHeader(const char* line)
{
    curl_slist* appended = curl_slist_append(m_headers.get(), line);
    if (appended == nullptr) {
        ThrowEasyError("curl_easy_setopt", CURLE_OUT_OF_MEMORY);
    }
    // curl_slist_append gives the head of the list, which stays the same after the first line.
    m_headers.release();
    m_headers.reset(appended);
    return Set(CURLOPT_HTTPHEADER, m_headers.get());
}

CurlEasy& CurlEasy::SetShare(std::shared_ptr<const CurlShare> share)
{
    Set(CURLOPT_SHARE, share ? static_cast<const void*>(share->Handle()) : nullptr);
    m_share = std::move(share);
    return *this;
}

void CurlEasy::Perform()
{
    CheckResult("curl_easy_perform", m_handle.get(), curl_easy_perform(m_handle.get()));
}

curl_off_t CurlEasy::GetContentLength() const
{
    curl_off_t length = -1;
    const CURLcode code = curl_easy_getinfo(m_handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (code != CURLE_OK) {
        ThrowEasyError("curl_easy_getinfo", code);
    }
    return length;
}

long CurlEasy::GetResponseCode() const
{
    long status = 0;
    const CURLcode code = curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        ThrowEasyError("curl_easy_getinfo", code);
    }
    return status;
}

bool CurlEasy::operator==(const CurlEasy& other) const
{
    return m_handle == other.m_handle;
}

CurlMulti::CurlMulti() : m_handle(curl_multi_init())
{
    if (!m_handle) {
        throw std::runtime_error("curl_multi_init failed");
    }
    LimitConnectionsPerHost(kMaxConnectionsPerHost);
    CheckMulti("curl_multi_setopt", (curl_multi_setopt)(m_handle.get(), CURLMOPT_MAXCONNECTS, kMaxCachedConnections));
}

void CurlMulti::LimitConnectionsPerHost(long count)
{
    CheckMulti("curl_multi_setopt", (curl_multi_setopt)(m_handle.get(), CURLMOPT_MAX_HOST_CONNECTIONS, count));
}

CurlMulti::~CurlMulti() = default;

void CurlMulti::AddSession(const CurlEasy& easy)
{
    CheckMulti("curl_multi_add_handle", curl_multi_add_handle(m_handle.get(), easy.Handle()));
    m_transfers.emplace(easy.Handle(), std::cref(easy));
}

void CurlMulti::RemoveSession(const CurlEasy& easy)
{
    CheckMulti("curl_multi_remove_handle", curl_multi_remove_handle(m_handle.get(), easy.Handle()));
    m_transfers.erase(easy.Handle());
}

void CurlMulti::Perform()
{
    int running = 0;
    CheckMulti("curl_multi_perform", curl_multi_perform(m_handle.get(), &running));
}

void CurlMulti::Poll(std::chrono::milliseconds limit)
{
    long deadline = -1;
    CheckMulti("curl_multi_timeout", curl_multi_timeout(m_handle.get(), &deadline));
    const long wait = deadline > 0 && deadline < limit.count() ? deadline : static_cast<long>(limit.count());
    CheckMulti("curl_multi_poll", curl_multi_poll(m_handle.get(), nullptr, 0, static_cast<int>(wait), nullptr));
}

void CurlMulti::WakeUp() noexcept
{
    const CURLMcode code = curl_multi_wakeup(m_handle.get());
    if (code != CURLM_OK) {
        LOG(WARNING) << "curl_multi_wakeup failed: " << curl_multi_strerror(code);
    }
}

std::list<std::reference_wrapper<const CurlEasy>> CurlMulti::GetCompletedSessions()
{
    std::list<std::reference_wrapper<const CurlEasy>> completed;
    for (const auto& [easy, code] : TakeEndedSessions()) {
        CheckResult("curl_multi_perform", easy.get().Handle(), code);
        completed.push_back(easy);
    }
    return completed;
}

std::vector<std::pair<std::reference_wrapper<const CurlEasy>, CURLcode>> CurlMulti::TakeEndedSessions()
{
    std::vector<std::pair<std::reference_wrapper<const CurlEasy>, CURLcode>> ended;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_handle.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            ended.emplace_back(m_transfers.at(message->easy_handle), message->data.result);
        }
    }
    return ended;
}

} // namespace Curl
} // namespace Korvel
