/*
 * Runs a small forward proxy on a loopback port with Boost.Asio, driven by one background thread.
 * Accept makes a session for each connection; the session reads one request head, has it recorded,
 * checks credentials and target, connects upstream and then copies bytes both ways without parsing
 * them. Session state needs no lock because its handlers run on that one thread. The list of
 * recorded requests is shared with the calling threads and is guarded by a mutex and a condition
 * variable.
 */
#include "support/TestProxy.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace Korvel {
namespace Test {
namespace {

using boost::asio::ip::tcp;

// Size of one direction's buffer. A session holds two of them, 128 KiB in all, and lives on the
// heap through make_shared.
constexpr std::size_t kRelayBufferSize = 64 * 1024;

// No name is resolved here: apart from "localhost", a host must parse as an IP address, so
// "example.com" gives an error and counts as not loopback.
bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost") {
        return true;
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

// Splits "host:port" (or "host" with the default port).
bool SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port)
{
    const auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = defaultPort;
    if (colon != std::string::npos) {
        try {
            // stoi throws on an empty or non-numeric port and on one too large for an int; either
            // becomes a plain false.
            port = std::stoi(text.substr(colon + 1));
        } catch (const std::exception&) {
            return false;
        }
    }
    // The range check is what lets OnHead narrow the port to an unsigned short without loss.
    return !host.empty() && port > 0 && port < 65536;
}

// Packs three bytes at a time into a 24-bit group and reads it back as four 6-bit digits. For "M"
// the group is 0x4D0000, the digits are 19 and 16, and the result is "TQ==".
std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        unsigned long group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over
            // the bytes already in the group. Missing bytes count as zero.
            group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of n bytes fills n + 1 digits; the other places are padding.
            out += k <= left ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
        }
    }
    return out;
}

} // namespace

std::string ProxiedRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (boost::iequals(key, name)) {
            return value;
        }
    }
    return {};
}

class TestProxy::Impl {
public:
    // Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed,
    // so a client may connect before the thread below runs.
    explicit Impl(std::optional<ProxyCredentials> required)
        : m_required(std::move(required)),
          m_acceptor(m_context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0))
    {
        // Must come before the thread starts: run() returns when there is no pending work, and
        // this first accept is that work.
        Accept();
        m_thread = std::thread([this] { m_context.run(); });
    }

    // stop() makes run() return without waiting for open connections. After the join no handler is
    // running, so the members can be destroyed; the context then drops its pending handlers and
    // the sessions they own.
    ~Impl()
    {
        m_context.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    int Port() const { return m_acceptor.local_endpoint().port(); }

    // Called on the proxy's thread. Notifying after the lock is released lets a woken waiter take
    // the mutex at once.
    void Record(ProxiedRequest request)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_forwarded.push_back(std::move(request));
        }
        m_arrived.notify_all();
    }

    // Returns a copy made under the lock, so the caller's list does not change as more requests
    // arrive.
    std::vector<ProxiedRequest> Forwarded() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_forwarded;
    }

    // Counts requests since construction, refused ones included. Returns true at once if there are
    // already enough, and false if the timeout passes first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] { return m_forwarded.size() >= count; });
    }

private:
    // One client connection: reads the request head, then relays bytes both ways.
    class Session : public std::enable_shared_from_this<Session> {
    public:
        // The upstream socket uses the client's executor, which keeps both sockets' handlers on
        // the proxy's thread.
        Session(Impl& owner, tcp::socket client)
            : m_owner(owner), m_client(std::move(client)), m_upstream(m_client.get_executor())
        {}

        // Separate from the constructor because shared_from_this needs an owning shared_ptr. Each
        // pending handler holds such a pointer; when the last one goes, as after a failed read
        // here, the session and its sockets go too.
        void Start()
        {
            boost::asio::async_read_until(
                m_client, m_head, "\r\n\r\n",
                [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                    if (!error) {
                        self->OnHead(size);
                    }
                });
        }

    private:
        void OnHead(std::size_t size)
        {
            const auto begin = boost::asio::buffers_begin(m_head.data());
            // The read may have taken in bytes beyond the blank line. Only the first `size` bytes
            // are the head; the rest stay in m_head for the upstream server.
            std::istringstream head(std::string(begin, begin + static_cast<std::ptrdiff_t>(size)));
            m_head.consume(size);

            ProxiedRequest request;
            std::string version;
            std::string line;
            std::getline(head, line);
            // Extraction splits on whitespace, which also drops the '\r' that getline leaves at
            // the end of the line.
            std::istringstream(line) >> request.method >> request.target >> version;
            while (std::getline(head, line) && line != "\r") {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    const auto valueStart = line.find_first_not_of(' ', colon + 1);
                    request.headers.emplace_back(line.substr(0, colon),
                                                 valueStart == std::string::npos ? "" : line.substr(valueStart));
                }
            }
            // Recorded before the checks below, so a request answered with 407, 400 or 403 also
            // appears in Forwarded().
            m_owner.Record(request);
            // A missing header reads as an empty string and so fails the comparison too.
            if (m_owner.m_required &&
                request.Header("Proxy-Authorization") != BasicAuthorization(*m_owner.m_required)) {
                Refuse("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"korvel-test\"\r\n");
                return;
            }

            std::string host;
            int port = 0;
            bool parsed = false;
            const bool tunnel = request.method == "CONNECT";
            if (tunnel) {
                parsed = SplitHostPort(request.target, 443, host, port);
            } else if (boost::starts_with(request.target, "http://")) {
                const std::string rest = request.target.substr(7);
                const auto slash = rest.find('/');
                parsed = SplitHostPort(rest.substr(0, slash), 80, host, port);
                m_outgoing = request.method + " " + (slash == std::string::npos ? "/" : rest.substr(slash)) + " " +
                             version + "\r\n";
                // These headers concern the link between client and proxy. The server gets
                // "Connection: close" instead, since a second request on this connection would be
                // relayed as it is, with no rewriting.
                for (const auto& [name, value] : request.headers) {
                    if (!boost::iequals(name, "Proxy-Connection") && !boost::iequals(name, "Connection") &&
                        !boost::iequals(name, "Keep-Alive") && !boost::iequals(name, "Proxy-Authorization")) {
                        m_outgoing += name + ": " + value + "\r\n";
                    }
                }
                m_outgoing += "Connection: close\r\n\r\n";
            }
            if (!parsed) {
                Refuse("400 Bad Request");
                return;
            }
            if (!IsLoopbackHost(host)) {
                Refuse("403 Forbidden");
                return;
            }
            // Bytes that came after the head (a request body) go upstream first.
            const auto rest = boost::asio::buffers_begin(m_head.data());
            m_outgoing.append(rest, rest + static_cast<std::ptrdiff_t>(m_head.size()));
            m_head.consume(m_head.size());

            // make_address does not know names, so "localhost" is mapped by hand. Any other host
            // has already parsed in IsLoopbackHost, so this call does not throw.
            const auto address =
                host == "localhost" ? boost::asio::ip::make_address("127.0.0.1") : boost::asio::ip::make_address(host);
            m_upstream.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                                     [self = shared_from_this(), tunnel](boost::system::error_code error) {
                                         self->OnConnected(error, tunnel);
                                     });
        }

        void OnConnected(boost::system::error_code error, bool tunnel)
        {
            if (error) {
                Refuse("502 Bad Gateway");
                return;
            }
            if (tunnel) {
                // The client must get this whole reply before any tunnelled byte, so relaying
                // waits for the write to finish. The text is a member because async_write does not
                // copy its buffer.
                m_reply = "HTTP/1.1 200 Connection established\r\n\r\n";
                boost::asio::async_write(m_client, boost::asio::buffer(m_reply),
                                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                             if (!error) {
                                                 self->SendOutgoingThenRelay();
                                             }
                                         });
            } else {
                SendOutgoingThenRelay();
            }
        }

        // For plain HTTP m_outgoing holds the rewritten head and any early body bytes. For a
        // tunnel it holds just what the client sent early, often nothing.
        void SendOutgoingThenRelay()
        {
            boost::asio::async_write(m_upstream, boost::asio::buffer(m_outgoing),
                                     [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                         if (error) {
                                             self->Close();
                                             return;
                                         }
                                         self->Relay(self->m_client, self->m_upstream, self->m_toUpstream);
                                         self->Relay(self->m_upstream, self->m_client, self->m_toClient);
                                     });
        }

        // Each direction has one operation pending at a time: the next read starts after the write
        // is done, so the buffer is not overwritten while in use and a slow receiver holds back
        // its sender. The references point into the session, which `self` keeps alive.
        void Relay(tcp::socket& from, tcp::socket& to, std::array<char, kRelayBufferSize>& buffer)
        {
            from.async_read_some(boost::asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                                  boost::system::error_code error, std::size_t size) {
                if (error) {
                    // Pass the end on; once both directions have ended, close.
                    boost::system::error_code ignored;
                    // Closes one half only, so a client that has finished sending can still
                    // receive the answer.
                    to.shutdown(tcp::socket::shutdown_send, ignored);
                    if (++self->m_endedDirections == 2) {
                        self->Close();
                    }
                    return;
                }
                boost::asio::async_write(to, boost::asio::buffer(buffer.data(), size),
                                         [self, &from, &to, &buffer](boost::system::error_code error, std::size_t) {
                                             if (error) {
                                                 self->Close();
                                                 return;
                                             }
                                             self->Relay(from, to, buffer);
                                         });
            });
        }

        // The status with a short text body; `headers` are whole lines.
        void Refuse(const std::string& status, const std::string& headers = {})
        {
            const std::string body = "The proxy refused the request: " + status + "\n";
            m_reply = "HTTP/1.1 " + status + "\r\n" + headers +
                      "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
            // m_reply must stay unchanged until the handler runs, and closing waits for it so that
            // the client gets the text.
            boost::asio::async_write(
                m_client, boost::asio::buffer(m_reply),
                [self = shared_from_this()](boost::system::error_code, std::size_t) { self->Close(); });
        }

        // Closing cancels pending operations, whose handlers then run with an error and let go of
        // the session. Repeated calls, or an upstream that was not opened, do no harm since errors
        // are ignored.
        void Close()
        {
            boost::system::error_code ignored;
            m_client.close(ignored);
            m_upstream.close(ignored);
        }

        Impl& m_owner;
        tcp::socket m_client;
        tcp::socket m_upstream;
        boost::asio::streambuf m_head;
        std::string m_outgoing;
        std::string m_reply;
        std::array<char, kRelayBufferSize> m_toUpstream{};
        std::array<char, kRelayBufferSize> m_toClient{};
        int m_endedDirections = 0;
    };

    void Accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            // The pending read started here owns the session; the proxy keeps no list of them.
            std::make_shared<Session>(*this, std::move(socket))->Start();
            Accept();
        });
    }

    // Set before the thread starts, only read afterwards.
    const std::optional<ProxyCredentials> m_required;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<ProxiedRequest> m_forwarded;

    // Declared after the records: sessions die with the context and may not outlive them.
    boost::asio::io_context m_context;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

TestProxy::TestProxy(std::optional<ProxyCredentials> required) : m_impl(std::make_unique<Impl>(std::move(required))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
TestProxy::~TestProxy() = default;

int TestProxy::Port() const
{
    return m_impl->Port();
}

std::string TestProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(Port());
}

std::string TestProxy::Url(const std::string& userInfo) const
{
    return "http://" + userInfo + "@127.0.0.1:" + std::to_string(Port());
}

// Also used by the session for its check, so a test and the proxy build the value the same way.
std::string TestProxy::BasicAuthorization(const ProxyCredentials& credentials)
{
    return "Basic " + Base64(credentials.user + ":" + credentials.password);
}

std::vector<ProxiedRequest> TestProxy::Forwarded() const
{
    return m_impl->Forwarded();
}

bool TestProxy::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->WaitForRequests(count, timeout);
}

} // namespace Test
} // namespace Korvel
