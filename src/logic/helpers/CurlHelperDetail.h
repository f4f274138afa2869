#pragma once

// Internal to the transfer wrapper; visible to its tests.

#include <curl/curl.h>

#include <string>

namespace Korvel {
namespace Networking {
struct ProxyInfo;
}

namespace Curl {

// Turns a libcurl result into an exception with the program's fixed text:
// nothing for CURLE_OK; "<name> failed: http response code = <status>" for
// CURLE_HTTP_RETURNED_ERROR; RequestTimeout for CURLE_OPERATION_TIMEDOUT;
// "<name> failed: <libcurl's text>" for every other code. When a proxy
// refused the tunnel, ", proxy response code = <its status>" follows.
void CheckResult(const std::string& name, CURL* handle, CURLcode code);
// CheckResult, and then the final response must be a 2xx one: a redirect
// that is not followed (no Location) ends without an error, with its own
// body and length; it throws "<name> failed: http response code = <status>".
void CheckFinalResponse(const std::string& name, CURL* handle, CURLcode code);

// True for a 2xx status: only such a response's body and length are those of
// the resource; a redirect's or an error page's never are.
bool IsSuccessStatus(long status);
// Throws the text of an HTTP error: "<name> failed: http response code = <status>".
[[noreturn]] void ThrowStatusFailure(const std::string& name, long status);

// What CURLOPT_PROXY gets for a proxy: its scheme and host, "socks5h://host",
// never its credentials.
std::string ProxyAddress(const Networking::ProxyInfo& proxy);

} // namespace Curl
} // namespace Korvel
