#include "support/DelayProxy.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace Korvel {
namespace Test {
namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Large reads keep the forwarder's own cost small next to the clients'.
constexpr std::size_t kReadSize = 256 * 1024;
// At most this much is held per direction: a bandwidth-delay product far
// above what a loopback transfer needs at the delays used here.
constexpr std::size_t kHeldBytes = 32 * 1024 * 1024;
// A rate-limited direction reads in small pieces and holds little, so the
// sender feels the rate at once.
constexpr std::size_t kLimitedReadSize = 16 * 1024;
constexpr std::size_t kLimitedHeldBytes = 64 * 1024;

// The two sockets of one forwarded connection; closed once both directions
// have ended, or at once when a write fails.
struct Connection {
    explicit Connection(boost::asio::io_context& context) : client(context), server(context) {}

    void DirectionEnded()
    {
        if (++endedDirections == 2) {
            Close();
        }
    }

    void Close()
    {
        boost::system::error_code ignored;
        client.close(ignored);
        server.close(ignored);
    }

    tcp::socket client;
    tcp::socket server;
    int endedDirections = 0;
};

// One direction of one connection: reads from `from`, holds each piece until
// its time has come, then writes it to `to`, in order.
class Pipe : public std::enable_shared_from_this<Pipe> {
public:
    Pipe(std::shared_ptr<Connection> connection, bool uplink, DelayProxy::Link link)
        : m_connection(std::move(connection)), m_from(uplink ? m_connection->client : m_connection->server),
          m_to(uplink ? m_connection->server : m_connection->client), m_timer(m_to.get_executor()),
          m_delay(link.oneWayDelay), m_rate(uplink ? link.uplinkBytesPerSecond : 0),
          m_readSize(m_rate > 0 ? kLimitedReadSize : kReadSize),
          m_heldLimit(m_rate > 0 ? kLimitedHeldBytes : kHeldBytes),
          // The client's connect returns at once here; on a real link its
          // first bytes would leave a round trip later.
          m_lineFree(uplink ? Clock::now() + 2 * m_delay : Clock::time_point{})
    {}

    void Start() { Read(); }

private:
    struct Piece {
        Clock::time_point due;
        std::vector<char> bytes;
    };

    void Read()
    {
        m_reading = true;
        auto buffer = std::make_shared<std::vector<char>>(m_readSize);
        m_from.async_read_some(boost::asio::buffer(*buffer),
                               [self = shared_from_this(), buffer](boost::system::error_code error, std::size_t size) {
                                   self->OnRead(error, std::move(*buffer), size);
                               });
    }

    void OnRead(boost::system::error_code error, std::vector<char> bytes, std::size_t size)
    {
        m_reading = false;
        if (error) {
            // The end (or a failure) of the source travels like a byte would.
            m_ended = true;
            if (!m_writing) {
                PassTheEndOn();
            }
            return;
        }
        bytes.resize(size);
        m_pieces.push_back({DueTime(size), std::move(bytes)});
        m_held += size;
        if (!m_writing) {
            WriteNext();
        }
        if (m_held < m_heldLimit) {
            Read();
        }
    }

    // When a piece read now leaves the far end: once the link is free (the
    // connection set up, the bytes before it through a rate-limited link),
    // plus the delay.
    Clock::time_point DueTime(std::size_t size)
    {
        m_lineFree = std::max(m_lineFree, Clock::now());
        if (m_rate > 0) {
            m_lineFree += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(size) / static_cast<double>(m_rate)));
        }
        return m_lineFree + m_delay;
    }

    void WriteNext()
    {
        if (m_pieces.empty()) {
            m_writing = false;
            if (m_ended) {
                PassTheEndOn();
            }
            return;
        }
        m_writing = true;
        m_timer.expires_at(m_pieces.front().due);
        m_timer.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (error) {
                return;
            }
            boost::asio::async_write(
                self->m_to, boost::asio::buffer(self->m_pieces.front().bytes),
                [self](boost::system::error_code error, std::size_t size) { self->OnWritten(error, size); });
        });
    }

    void OnWritten(boost::system::error_code error, std::size_t size)
    {
        if (error) {
            m_connection->Close();
            return;
        }
        m_pieces.pop_front();
        m_held -= size;
        if (!m_reading && !m_ended && m_held < m_heldLimit) {
            Read();
        }
        WriteNext();
    }

    void PassTheEndOn()
    {
        boost::system::error_code ignored;
        m_to.shutdown(tcp::socket::shutdown_send, ignored);
        m_connection->DirectionEnded();
    }

    std::shared_ptr<Connection> m_connection;
    tcp::socket& m_from;
    tcp::socket& m_to;
    boost::asio::steady_timer m_timer;
    const Clock::duration m_delay;
    const std::uint64_t m_rate;
    const std::size_t m_readSize;
    const std::size_t m_heldLimit;
    std::deque<Piece> m_pieces;
    Clock::time_point m_lineFree;
    std::size_t m_held = 0;
    bool m_reading = false;
    bool m_writing = false;
    bool m_ended = false;
};

} // namespace

class DelayProxy::Impl {
public:
    Impl(int targetPort, Link link, std::string scheme)
        : m_acceptor(m_context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
          m_target(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(targetPort)), m_link(link),
          m_scheme(std::move(scheme))
    {
        Accept();
        m_thread = std::thread([this] { m_context.run(); });
    }

    ~Impl()
    {
        m_context.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    int Port() const { return m_acceptor.local_endpoint().port(); }
    const std::string& Scheme() const { return m_scheme; }

private:
    void Accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket client) {
            if (error) {
                return;
            }
            auto connection = std::make_shared<Connection>(m_context);
            connection->client = std::move(client);
            Connect(std::move(connection));
            Accept();
        });
    }

    void Connect(std::shared_ptr<Connection> connection)
    {
        connection->server.async_connect(m_target, [this, connection](boost::system::error_code error) {
            if (error) {
                connection->Close();
                return;
            }
            // Pieces go out as they fall due, not gathered by Nagle.
            boost::system::error_code ignored;
            connection->client.set_option(tcp::no_delay(true), ignored);
            connection->server.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Pipe>(connection, true, m_link)->Start();
            std::make_shared<Pipe>(connection, false, m_link)->Start();
        });
    }

    // First, so that it outlives the sockets and timers below.
    boost::asio::io_context m_context;
    tcp::acceptor m_acceptor;
    tcp::endpoint m_target;
    Link m_link;
    std::string m_scheme;
    std::thread m_thread;
};

DelayProxy::DelayProxy(int targetPort, Link link, std::string scheme)
    : m_impl(std::make_unique<Impl>(targetPort, link, std::move(scheme)))
{}

DelayProxy::~DelayProxy() = default;

int DelayProxy::Port() const
{
    return m_impl->Port();
}

std::string DelayProxy::Origin() const
{
    return m_impl->Scheme() + "://127.0.0.1:" + std::to_string(Port());
}

std::string DelayProxy::Url(const std::string& path) const
{
    return Origin() + path;
}

} // namespace Test
} // namespace Korvel
