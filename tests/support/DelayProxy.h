#pragma once

// A slow link in front of a loopback server, for benchmarks and tests: a TCP
// forwarder that holds every byte for a fixed time in each direction, so a
// round trip through it takes twice that long. TLS passes through untouched
// (the server's certificate names 127.0.0.1, whatever the port).
//
//   Korvel::Test::TestServer server(ca);
//   Korvel::Test::DelayProxy link(server.Port(), {std::chrono::milliseconds(25)});  // 50 ms round trip
//   fetch(link.Url("/a.bin"));                                                       // https://127.0.0.1:<link
//   port>/a.bin
//
// A connection's first bytes also wait the round trip that a TCP set-up would
// take (the forwarder accepts at once). The uplink (client to server) can
// also be limited to a rate. Each
// direction buffers a bounded amount, so a sender faster than the link waits
// as it would on a real one. Destruction closes every connection at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Korvel {
namespace Test {

class DelayProxy {
public:
    struct Link {
        // Added to every byte in each direction.
        std::chrono::milliseconds oneWayDelay{0};
        // Client-to-server bytes per second; 0: as fast as the machine goes.
        std::uint64_t uplinkBytesPerSecond = 0;
    };

    // Forwards each connection on 127.0.0.1:Port() to 127.0.0.1:targetPort.
    DelayProxy(int targetPort, Link link, std::string scheme = "https");
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int Port() const;
    // "<scheme>://127.0.0.1:<port>"
    std::string Origin() const;
    // Origin() + path; path starts with "/".
    std::string Url(const std::string& path) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Test
} // namespace Korvel
