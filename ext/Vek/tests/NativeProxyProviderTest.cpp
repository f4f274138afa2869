#include "Vek/Networking/NativeProxyProvider.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Korvel {
namespace Networking {
namespace {

// Starts every test without proxy variables; what a test sets comes off at its end.
class NativeProxyProviderTest : public testing::Test {
protected:
    static void Set(const char* name, const char* value) { ::setenv(name, value, 1); }

    const ::Korvel::Test::NoProxyEnvironment m_noProxy;
};

void ExpectProxy(const ProxyInfo& info, int type, const std::string& host, int port)
{
    EXPECT_EQ(info.type, type);
    EXPECT_EQ(info.host, host);
    EXPECT_EQ(info.port, port);
}

TEST_F(NativeProxyProviderTest, NoProxyVariablesMeanDirect)
{
    const NativeProxyProvider provider;
    EXPECT_EQ(provider.getProxy("http://example.com/").type, ProxyInfo::None);
    EXPECT_EQ(provider.getProxy("https://example.com/file.zip").type, ProxyInfo::None);
}

TEST_F(NativeProxyProviderTest, PicksProxyByUrlSchemeAndHonoursNoProxy)
{
    Set("http_proxy", "http://proxy.local:3128");
    Set("https_proxy", "socks5h://socks.local");
    Set("no_proxy", "localhost,.internal,example.org,127.0.0.0/8");
    const NativeProxyProvider provider;

    ExpectProxy(provider.getProxy("http://example.com/"), ProxyInfo::Http, "proxy.local", 3128);
    ExpectProxy(provider.getProxy("https://example.com/a?b=c"), ProxyInfo::Socks5h, "socks.local", 1080);
    for (const char* excluded :
         {"http://localhost:8080/", "https://host.internal/x", "http://example.org/", "http://127.0.0.1:5555/"}) {
        SCOPED_TRACE(excluded);
        EXPECT_EQ(provider.getProxy(excluded).type, ProxyInfo::None);
    }
}

TEST_F(NativeProxyProviderTest, HttpsUrlsFallBackToHttpProxy)
{
    Set("http_proxy", "http://user:secret@proxy.local");
    const NativeProxyProvider provider;
    ExpectProxy(provider.getProxy("https://example.com/"), ProxyInfo::Http, "proxy.local", 80);
}

TEST_F(NativeProxyProviderTest, CredentialsInTheProxyVariablesAreKeptDecoded)
{
    Set("http_proxy", "http://p%40ss:w%3Ard@proxy.local:3128");
    Set("https_proxy", "http://user:secret@secure.local:8443");
    const NativeProxyProvider provider;

    const ProxyInfo http = provider.getProxy("http://example.com/");
    ExpectProxy(http, ProxyInfo::Http, "proxy.local", 3128);
    EXPECT_EQ(http.user, "p@ss");
    EXPECT_EQ(http.password, "w:rd");
    const ProxyInfo https = provider.getProxy("https://example.com/");
    ExpectProxy(https, ProxyInfo::Http, "secure.local", 8443);
    EXPECT_EQ(https.user, "user");
    EXPECT_EQ(https.password, "secret");
}

TEST_F(NativeProxyProviderTest, UnusableProxySettingMeansDirect)
{
    Set("http_proxy", "http://proxy.local:notaport");
    const NativeProxyProvider provider;
    EXPECT_EQ(provider.getProxy("http://example.com/").type, ProxyInfo::None);
}

TEST_F(NativeProxyProviderTest, MalformedUrlMeansDirect)
{
    Set("http_proxy", "http://proxy.local:3128");
    const NativeProxyProvider provider;
    EXPECT_EQ(provider.getProxy("").type, ProxyInfo::None);
    EXPECT_EQ(provider.getProxy("not a url").type, ProxyInfo::None);
}

TEST_F(NativeProxyProviderTest, ConcurrentLookupsAgree)
{
    Set("http_proxy", "http://proxy.local:3128");
    Set("https_proxy", "https://secure.local:8443");
    Set("no_proxy", "skip.local");
    const NativeProxyProvider provider;

    constexpr int kThreads = 8;
    constexpr int kLookups = 200;
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLookups && !failures[t]; ++i) {
                const ProxyInfo http = provider.getProxy("http://host" + std::to_string(i) + ".example/");
                const ProxyInfo https = provider.getProxy("https://host" + std::to_string(i) + ".example/");
                const ProxyInfo skipped = provider.getProxy("http://skip.local/");
                if (http.type != ProxyInfo::Http || http.host != "proxy.local" || http.port != 3128 ||
                    https.type != ProxyInfo::Https || https.host != "secure.local" || https.port != 8443 ||
                    skipped.type != ProxyInfo::None) {
                    failures[t] = "lookup " + std::to_string(i) + " differed";
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_FALSE(failures[t]) << "thread " << t << ": " << *failures[t];
    }
}

} // namespace
} // namespace Networking
} // namespace Korvel
