#pragma once

// Loopback HTTP proxy for tests.
//
//   Korvel::Test::TestProxy proxy;                 // 127.0.0.1, random port, running at once
//   ScopedEnvironment env("https_proxy", proxy.Url());
//   ... fetch https://127.0.0.1:<server port>/x ...
//   proxy.Forwarded()[0].method == "CONNECT", .target == "127.0.0.1:<server port>"
//
//   Korvel::Test::TestProxy guarded(Korvel::Test::ProxyCredentials{"user", "p@ss"});
//   ScopedEnvironment env("https_proxy", guarded.Url("user:p%40ss"));
//
// CONNECT opens a tunnel (https); a request with an absolute URI
// ("GET http://127.0.0.1:<port>/x HTTP/1.1") is forwarded to that server with
// the origin-form target and "Connection: close". Only loopback targets
// (127.0.0.0/8, localhost) are served; others get 403. A proxy made with
// credentials answers every request that does not carry them
// ("Proxy-Authorization: Basic ...") with 407 and a Proxy-Authenticate
// header, as real proxies do. Every refusal has a short text body and closes
// the connection. Stopping closes every connection at once.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Test {

struct ProxiedRequest {
    std::string method;
    std::string target; // "host:port" for CONNECT, the absolute URI otherwise
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (any case); empty when none.
    std::string Header(const std::string& name) const;
};

// The Basic credentials a proxy wants, as they are (not percent-encoded).
struct ProxyCredentials {
    std::string user;
    std::string password;
};

class TestProxy {
public:
    // Serves everyone, or only requests that carry these credentials.
    explicit TestProxy(std::optional<ProxyCredentials> required = std::nullopt);
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    // "http://<userInfo>@127.0.0.1:<port>": userInfo as given, so already
    // percent-encoded where it needs to be.
    std::string Url(const std::string& userInfo) const;
    // The header value that the credentials give: "Basic <base64 of user:password>".
    static std::string BasicAuthorization(const ProxyCredentials& credentials);
    // Every request the proxy took, in arrival order.
    std::vector<ProxiedRequest> Forwarded() const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Test
} // namespace Korvel
