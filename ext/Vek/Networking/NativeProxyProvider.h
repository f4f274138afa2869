#pragma once

#include <memory>
#include <string>

namespace Korvel {
namespace Networking {

// The proxy for one URL. type 0: reach the URL directly; any other value: go
// through host and port, with the scheme that the type names, and log in
// with user and password when either is not empty. The credentials are a
// secret: never logged, never put in a message.
struct ProxyInfo {
    enum Type : int {
        None = 0,
        Http = 1,
        Https = 2,
        Socks4 = 3,
        Socks4a = 4,
        Socks5 = 5,
        Socks5h = 6
    };
    int type = None;
    std::string host;
    int port = 0;
    std::string user;
    std::string password;

    bool HasCredentials() const { return !user.empty() || !password.empty(); }
};

// The scheme libcurl expects in front of a proxy host ("http", "socks5h", ...);
// empty for None.
std::string ProxySchemeName(int type);

// The system proxy settings. getProxy may be called from several threads at once.
class NativeProxyProvider {
public:
    NativeProxyProvider();
    ~NativeProxyProvider();
    NativeProxyProvider(const NativeProxyProvider&) = delete;
    NativeProxyProvider& operator=(const NativeProxyProvider&) = delete;

    ProxyInfo getProxy(const std::string& url) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Networking
} // namespace Korvel
