/*
 * Wraps libcurl in owning C++ objects and turns its failures into std::runtime_error. Callers
 * chain set calls on a CurlEasy, hand it a Header, then run perform, which blocks until the
 * transfer ends. The handle and the header list it points at live together in Impl, so moving a
 * CurlEasy moves both without changing either address. A moved-from CurlEasy holds no Impl, and
 * set and perform throw on it.
 */
#include "Korvel/App/Selvid/CurlHelper.h"

#include "Vek/Networking/ProxyUrl.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Korvel {
namespace Curl {
namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void checkSetOption(CURLcode code)
{
    if (code != CURLE_OK) {
        throw std::runtime_error(std::string("cURL set option failed") + ": " + curl_easy_strerror(code));
    }
}

// On failure curl_slist_append returns null and leaves the list as it was, so it still belongs to
// the caller; add then throws before it touches m_list.
curl_slist* appendLine(curl_slist* list, const char* line)
{
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) {
        throw std::runtime_error("cURL header list append failed");
    }
    return grown;
}

} // namespace

CurlGlobalStateGuard::CurlGlobalStateGuard()
{
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        // A throw here means that the destructor never runs, so a failed init is not paired with
        // curl_global_cleanup.
        throw std::runtime_error(std::string("cURL global init failed: ") + curl_easy_strerror(code));
    }
}

CurlGlobalStateGuard::~CurlGlobalStateGuard()
{
    curl_global_cleanup();
}

Header::Header() = default;

Header::Header(const char* line) : m_list(appendLine(nullptr, line)) {}

Header::Header(Header&& other) noexcept : m_list(std::exchange(other.m_list, nullptr)) {}

Header& Header::operator=(Header&& other) noexcept
{
    // Without this test a self-move would free the list and then keep pointing at it.
    if (this != &other) {
        if (m_list) {
            curl_slist_free_all(m_list);
        }
        m_list = std::exchange(other.m_list, nullptr);
    }
    return *this;
}

Header::~Header()
{
    if (m_list) {
        curl_slist_free_all(m_list);
    }
}

Header& Header::add(const char* line)
{
    m_list = appendLine(m_list, line);
    return *this;
}

class CurlEasy::Impl {
public:
    Impl() : handle(curl_easy_init())
    {
        if (!handle) {
            throw std::runtime_error("Failed creating CURL easy object");
        }
    }

    CURL* get() const { return handle.get(); }

    std::unique_ptr<CURL, EasyCleanup> handle;
    Header header;
};

CurlEasy::CurlEasy() : m_impl(std::make_unique<Impl>()) {}

CurlEasy::CurlEasy(CurlEasy&& other) noexcept = default;

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept = default;

// The Impl's members go in reverse order: the header list, then the handle.
CurlEasy::~CurlEasy() = default;

CurlEasy& CurlEasy::set(CURLoption option, const void* value)
{
    if (!m_impl) {
        // The fixed error code makes checkSetOption throw, so a null m_impl is never dereferenced
        // below.
        checkSetOption(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    checkSetOption(curl_easy_setopt(m_impl->get(), option, value));
    return *this;
}

CurlEasy& CurlEasy::set(CURLoption option, long value)
{
    if (!m_impl) {
        checkSetOption(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    checkSetOption(curl_easy_setopt(m_impl->get(), option, value));
    return *this;
}

CurlEasy& CurlEasy::set(Header&& header)
{
    if (!m_impl) {
        checkSetOption(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    // The handle must never point at a list that is already freed: switch it
    // over first, then release the old list.
    Header taken(std::move(header));
    // An empty Header passes null, which removes the custom headers set before. If libcurl refuses
    // the option, taken frees the new list while the handle keeps the old one.
    checkSetOption(curl_easy_setopt(m_impl->get(), CURLOPT_HTTPHEADER, taken.m_list));
    m_impl->header = std::move(taken);
    return *this;
}

double CurlEasy::perform()
{
    if (!m_impl) {
        throw std::runtime_error(std::string("cURL perform failed: ") +
                                 curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    }
    const CURLcode result = curl_easy_perform(m_impl->get());
    if (result != CURLE_OK) {
        // Stays 0 when no proxy answered a CONNECT.
        long proxyStatus = 0;
        curl_easy_getinfo(m_impl->get(), CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
        throw std::runtime_error(std::string("cURL perform failed: ") + curl_easy_strerror(result) +
                                 Networking::ProxyRefusalDetail(proxyStatus));
    }
    double seconds = 0;
    const CURLcode info = curl_easy_getinfo(m_impl->get(), CURLINFO_TOTAL_TIME, &seconds);
    if (info != CURLE_OK) {
        throw std::runtime_error(std::string("cURL getinfo failed: ") + curl_easy_strerror(info));
    }
    return seconds;
}

} // namespace Curl
} // namespace Korvel
