#pragma once

#include "Vek/Networking/NativeProxyProvider.h"

#include <optional>
#include <string>

namespace Korvel {
namespace Networking {

// Reads one proxy as proxy resolvers write it: "direct://", or
// "scheme://[user:password@]host[:port][/...]", or a bare "host:port" (an
// HTTP proxy, as curl and most tools read it). Gives a ProxyInfo of type None
// for "direct://", and nothing for an unknown scheme or an unusable host or
// port. User and password are percent-decoded as curl decodes them (a "%"
// without two hex digits stays as it is; a control character makes the
// proxy unusable), split at the first ":" of what comes before the last "@".
// An IPv6 host keeps its brackets so that it can be put in front of ":port"
// again. A missing port is the scheme's usual one: 80 for http, 443 for
// https, 1080 for SOCKS.
std::optional<ProxyInfo> ParseProxyUrl(const std::string& text);

// What a failed transfer's message adds about the proxy's own answer to the
// tunnel (libcurl's CURLINFO_HTTP_CONNECTCODE): ", proxy response code = N"
// when the proxy refused it (407: it wants credentials), else nothing. A
// refused tunnel leaves the server's status at 0, so only this says why.
std::string ProxyRefusalDetail(long connectStatus);

} // namespace Networking
} // namespace Korvel
