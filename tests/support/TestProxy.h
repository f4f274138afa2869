#pragma once

// Loopback HTTP proxy for tests.
//
//   Korvel::Test::TestProxy proxy;                 // 127.0.0.1, random port, running at once
//   ScopedEnvironment env("https_proxy", proxy.Url());
//   ... fetch https://127.0.0.1:<server port>/x ...
//   proxy.Forwarded()[0].method == "CONNECT", .target == "127.0.0.1:<server port>"
//
// CONNECT opens a tunnel (https); a request with an absolute URI
// ("GET http://127.0.0.1:<port>/x HTTP/1.1") is forwarded to that server with
// the origin-form target and "Connection: close". Only loopback targets
// (127.0.0.0/8, localhost) are served; others get 403. Stopping closes every
// connection at once.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Test {

struct ProxiedRequest {
    std::string method;
    std::string target; // "host:port" for CONNECT, the absolute URI otherwise
    std::vector<std::pair<std::string, std::string>> headers;
};

class TestProxy {
public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    // Every request the proxy took, in arrival order.
    std::vector<ProxiedRequest> Forwarded() const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Test
} // namespace Korvel
