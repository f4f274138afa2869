#include "Vek/Networking/NativeProxyProvider.h"

#include "Vek/Networking/ProxyUrl.h"

#include <proxy.h>

#include <mutex>

namespace Korvel {
namespace Networking {

namespace {

struct FactoryDeleter {
    void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};

struct ProxyListDeleter {
    void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};

} // namespace

// The system proxy through libproxy, which reads the desktop's settings and
// the proxy environment variables (http_proxy, https_proxy, ftp_proxy,
// no_proxy and their upper-case forms) and runs PAC scripts where configured.
class NativeProxyProvider::Impl {
public:
    // libproxy documents its factory as thread-safe; the lock keeps that true
    // for any build of it and costs nothing next to a lookup.
    mutable std::mutex mutex;
    std::unique_ptr<pxProxyFactory, FactoryDeleter> factory{px_proxy_factory_new()};
};

NativeProxyProvider::NativeProxyProvider() : m_impl(std::make_unique<Impl>()) {}

NativeProxyProvider::~NativeProxyProvider() = default;

// The first proxy of libproxy's list that we can use: "direct://" or one of
// the schemes that ProxyInfo names. Anything else, and a failed lookup, means
// no proxy.
ProxyInfo NativeProxyProvider::getProxy(const std::string& url) const
{
    if (!m_impl->factory) {
        return {};
    }

    std::unique_ptr<char*, ProxyListDeleter> proxies;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        proxies.reset(px_proxy_factory_get_proxies(m_impl->factory.get(), url.c_str()));
    }
    if (!proxies) {
        return {};
    }

    for (char** entry = proxies.get(); *entry; ++entry) {
        if (auto info = ParseProxyUrl(*entry)) {
            return *info;
        }
    }
    return {};
}

} // namespace Networking
} // namespace Korvel
