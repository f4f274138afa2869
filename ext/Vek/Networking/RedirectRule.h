#pragma once

#include <string>

namespace Korvel {
namespace Networking {

// The schemes any transfer may use at all (libcurl's CURLOPT_PROTOCOLS_STR).
constexpr const char* kTransferProtocols = "http,https";

// The schemes that a transfer starting at `url` may be redirected to
// (libcurl's CURLOPT_REDIR_PROTOCOLS_STR): one that starts on https stays on
// https ("https"); one that plainly starts on http may go to http or https
// ("http,https").
const char* RedirectProtocolsFor(const std::string& url);

} // namespace Networking
} // namespace Korvel
