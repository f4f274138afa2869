#include "Vek/Networking/ProxyUrl.h"

#include <gtest/gtest.h>

#include <ostream>

namespace Korvel {
namespace Networking {
namespace {

struct ProxyCase {
    const char* text;
    std::optional<ProxyInfo> expected;
};

void PrintTo(const ProxyCase& sample, std::ostream* out)
{
    *out << '"' << sample.text << '"';
}

ProxyInfo Proxy(int type, const char* host, int port, const char* user = "", const char* password = "")
{
    ProxyInfo info;
    info.type = type;
    info.host = host;
    info.port = port;
    info.user = user;
    info.password = password;
    return info;
}

class ParseProxyUrlTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ParseProxyUrlTest, GivesTypeHostPortAndCredentials)
{
    const auto result = ParseProxyUrl(GetParam().text);
    const auto& expected = GetParam().expected;
    ASSERT_EQ(result.has_value(), expected.has_value());
    if (!expected) {
        return;
    }
    EXPECT_EQ(result->type, expected->type);
    EXPECT_EQ(result->host, expected->host);
    EXPECT_EQ(result->port, expected->port);
    EXPECT_EQ(result->user, expected->user);
    EXPECT_EQ(result->password, expected->password);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ParseProxyUrlTest,
    testing::Values(
        ProxyCase{"direct://", ProxyInfo{}},
        ProxyCase{"http://proxy.local:3128", Proxy(ProxyInfo::Http, "proxy.local", 3128)},
        ProxyCase{"HTTP://Proxy.Local:3128/", Proxy(ProxyInfo::Http, "Proxy.Local", 3128)},
        ProxyCase{"http://proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80)},
        ProxyCase{"http://proxy.local:", Proxy(ProxyInfo::Http, "proxy.local", 80)},
        ProxyCase{"https://secure.local", Proxy(ProxyInfo::Https, "secure.local", 443)},
        ProxyCase{"socks://s.local", Proxy(ProxyInfo::Socks5, "s.local", 1080)},
        ProxyCase{"socks4://s.local:9050", Proxy(ProxyInfo::Socks4, "s.local", 9050)},
        ProxyCase{"socks4a://s.local:9050", Proxy(ProxyInfo::Socks4a, "s.local", 9050)},
        ProxyCase{"socks5://s.local", Proxy(ProxyInfo::Socks5, "s.local", 1080)},
        ProxyCase{"socks5h://s.local:1", Proxy(ProxyInfo::Socks5h, "s.local", 1)},
        ProxyCase{"proxy.local:8080", Proxy(ProxyInfo::Http, "proxy.local", 8080)},
        ProxyCase{"http://user:secret@proxy.local:8080/path?q#f",
                  Proxy(ProxyInfo::Http, "proxy.local", 8080, "user", "secret")},
        ProxyCase{"http://user:p@ss@proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80, "user", "p@ss")},
        ProxyCase{"http://p%40ss:w%3Ard@proxy.local:3128", Proxy(ProxyInfo::Http, "proxy.local", 3128, "p@ss", "w:rd")},
        ProxyCase{"https://%75%53er:%2f%2B%25@secure.local",
                  Proxy(ProxyInfo::Https, "secure.local", 443, "uSer", "/+%")},
        ProxyCase{"socks5h://user:pa:ss@s.local", Proxy(ProxyInfo::Socks5h, "s.local", 1080, "user", "pa:ss")},
        ProxyCase{"http://us+er:a%2x%@proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80, "us+er", "a%2x%")},
        ProxyCase{"http://user@proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80, "user", "")},
        ProxyCase{"http://:secret@proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80, "", "secret")},
        ProxyCase{"http://@proxy.local", Proxy(ProxyInfo::Http, "proxy.local", 80)},
        ProxyCase{"user:secret@proxy.local:8080", Proxy(ProxyInfo::Http, "proxy.local", 8080, "user", "secret")},
        ProxyCase{"http://us%0Aer:secret@proxy.local", std::nullopt},
        ProxyCase{"http://user:se%00cret@proxy.local", std::nullopt},
        ProxyCase{"http://[::1]:8080/", Proxy(ProxyInfo::Http, "[::1]", 8080)},
        ProxyCase{"http://[fe80::1]", Proxy(ProxyInfo::Http, "[fe80::1]", 80)},
        ProxyCase{"http://127.0.0.1:65535", Proxy(ProxyInfo::Http, "127.0.0.1", 65535)},
        ProxyCase{"ftp://proxy.local:21", std::nullopt}, ProxyCase{"wpad://", std::nullopt},
        ProxyCase{"http://", std::nullopt}, ProxyCase{"http://:8080", std::nullopt},
        ProxyCase{"http://proxy.local:notaport", std::nullopt}, ProxyCase{"http://proxy.local:0", std::nullopt},
        ProxyCase{"http://proxy.local:65536", std::nullopt}, ProxyCase{"http://proxy.local:-1", std::nullopt},
        ProxyCase{"http://[::1", std::nullopt}, ProxyCase{"http://[::1]x", std::nullopt}, ProxyCase{"", std::nullopt}));

TEST(ProxySchemeNameTest, NamesEveryTypeAsLibcurlExpects)
{
    const std::pair<int, const char*> names[] = {
        {ProxyInfo::None, ""},           {ProxyInfo::Http, "http"},
        {ProxyInfo::Https, "https"},     {ProxyInfo::Socks4, "socks4"},
        {ProxyInfo::Socks4a, "socks4a"}, {ProxyInfo::Socks5, "socks5"},
        {ProxyInfo::Socks5h, "socks5h"}, {99, ""},
    };
    for (const auto& [type, name] : names) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ProxySchemeName(type), name);
    }
}

} // namespace
} // namespace Networking
} // namespace Korvel
