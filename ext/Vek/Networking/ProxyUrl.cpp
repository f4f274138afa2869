/*
 * Turns proxy text into a ProxyInfo, and proxy types and CONNECT status codes into text.
 * ParseProxyUrl works from the outside in: it takes the scheme, drops whatever follows the first
 * "/", "?" or "#", splits off the credentials, and reads host and port from what is left. The
 * scheme table supplies the type and the default port, while the helpers check port numbers and
 * decode percent escapes. A part that cannot be used makes the whole result empty, so a caller
 * gets no half-read proxy.
 */
#include "Vek/Networking/ProxyUrl.h"

#include <algorithm>
#include <cctype>

namespace Korvel {
namespace Networking {

namespace {

struct Scheme {
    const char* name;
    int type;
    int defaultPort;
};

// "socks" leaves the version open; version 5 is the one to try first.
constexpr Scheme kSchemes[] = {
    {"http", ProxyInfo::Http, 80},         {"https", ProxyInfo::Https, 443},      {"socks", ProxyInfo::Socks5, 1080},
    {"socks4", ProxyInfo::Socks4, 1080},   {"socks4a", ProxyInfo::Socks4a, 1080}, {"socks5", ProxyInfo::Socks5, 1080},
    {"socks5h", ProxyInfo::Socks5h, 1080},
};

std::string Lowercase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

std::optional<int> ParsePort(const std::string& text)
{
    // The empty test is needed because all_of accepts an empty text and std::stoi would then
    // throw. Five digits cannot overflow an int: "99999" passes here and fails the range check
    // below, while "00080" gives 80.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isdigit(ch); })) {
        return std::nullopt;
    }
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// curl's decoding of a URL's user or password: "%XX" becomes its byte, any
// other "%" stays; nothing when the result holds a control character.
std::optional<std::string> PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        // An escape needs both digits inside the text: "%41" gives 4 * 16 + 1 = 65, an "A", while
        // "%4" at the end is copied unchanged.
        if (ch == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            ch = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        // Tested after decoding, so "%0A" is refused like a raw newline. The cast keeps bytes from
        // 0x80 up from counting as negative and being refused too.
        if (static_cast<unsigned char>(ch) < 0x20) {
            return std::nullopt;
        }
        decoded += ch;
    }
    return decoded;
}

} // namespace

std::string ProxyRefusalDetail(long connectStatus)
{
    // The division groups the codes by hundreds: 200 to 299 give 2 and add nothing, 407 gives 4
    // and is reported. Zero means no CONNECT answer was received.
    if (connectStatus == 0 || connectStatus / 100 == 2) {
        return {};
    }
    return ", proxy response code = " + std::to_string(connectStatus);
}

std::string ProxySchemeName(int type)
{
    switch (type) {
    case ProxyInfo::Http:
        return "http";
    case ProxyInfo::Https:
        return "https";
    case ProxyInfo::Socks4:
        return "socks4";
    case ProxyInfo::Socks4a:
        return "socks4a";
    case ProxyInfo::Socks5:
        return "socks5";
    case ProxyInfo::Socks5h:
        return "socks5h";
    default:
        return {};
    }
}

std::optional<ProxyInfo> ParseProxyUrl(const std::string& text)
{
    std::string schemeName = "http";
    std::string rest = text;
    if (const auto separator = text.find("://"); separator != std::string::npos) {
        schemeName = Lowercase(text.substr(0, separator));
        rest = text.substr(separator + 3);
    }
    if (schemeName == "direct") {
        return ProxyInfo{};
    }

    const auto scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                     [&](const Scheme& known) { return schemeName == known.name; });
    if (scheme == std::end(kSchemes)) {
        return std::nullopt;
    }

    // Cut before the search for "@", so that one in a path is not taken for the end of
    // credentials. A "/" inside a password must therefore be written as "%2F".
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    ProxyInfo info;
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        const auto colon = userInfo.find(':');
        // Split first and decoded afterwards, so a "%3A" in the user name becomes a colon there
        // and does not start the password.
        const auto user = PercentDecoded(userInfo.substr(0, colon));
        const auto password = PercentDecoded(colon == std::string::npos ? "" : userInfo.substr(colon + 1));
        if (!user || !password) {
            return std::nullopt;
        }
        info.user = *user;
        info.password = *password;
        authority.erase(0, at + 1);
    }

    info.type = scheme->type;
    info.port = scheme->defaultPort;
    std::string portText;
    bool hasPort = false;
    // The brackets keep the address's own colons apart from the port: "[::1]:8080" gives host
    // "[::1]" and port text "8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        info.host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // An IPv6 address without brackets does not get through: "fe80::1" leaves ":1" as port
        // text, which ParsePort refuses, and "::1" leaves an empty host.
        const auto colon = authority.find(':');
        info.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (info.host.empty() || info.host == "[]") {
        return std::nullopt;
    }
    // "host:" keeps the usual port, as in URLs.
    if (hasPort && !portText.empty()) {
        const auto port = ParsePort(portText);
        if (!port) {
            return std::nullopt;
        }
        info.port = *port;
    }
    return info;
}

} // namespace Networking
} // namespace Korvel
