#pragma once

#include "Korvel/App/Selvid/SelvidExport.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace Korvel {
namespace Curl {

// Brackets libcurl's process-wide state.
class SELVID_EXPORT CurlGlobalStateGuard {
public:
    CurlGlobalStateGuard();
    ~CurlGlobalStateGuard();
    CurlGlobalStateGuard(const CurlGlobalStateGuard&) = delete;
    CurlGlobalStateGuard& operator=(const CurlGlobalStateGuard&) = delete;
};

// An owned list of request header lines.
class SELVID_EXPORT Header {
public:
    Header();
    explicit Header(const char* line);
    Header(Header&& other) noexcept;
    Header& operator=(Header&& other) noexcept;
    ~Header();
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;

    Header& add(const char* line);

private:
    friend class CurlEasy;
    curl_slist* m_list = nullptr;
};

// One transfer; failures raise std::runtime_error.
class SELVID_EXPORT CurlEasy {
public:
    CurlEasy();
    CurlEasy(CurlEasy&& other) noexcept;
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CurlEasy& set(CURLoption option, const void* value);
    CurlEasy& set(CURLoption option, long value);
    // The transfer takes over the list and sends it.
    CurlEasy& set(Header&& header);
    // Runs the whole transfer; returns its total time in seconds.
    double perform();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Curl
} // namespace Korvel
