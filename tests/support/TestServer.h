#pragma once

// Loopback HTTP(S) server for tests.
//
//   Korvel::Test::TestServer server;              // HTTP on 127.0.0.1, random port, running at once
//   server.Set("/a.bin", Answer::Body(data));     // every method on that path gets this answer
//   server.Set("/big", Answer::File(path));       // streamed from disk, never loaded whole
//   server.SetHandler("/stats", [](const Request& r) { return Answer::Status(r.body.empty() ? 400 : 200); });
//   server.SetSequence("/flaky", {Answer::Status(500), Answer::Body("ok")}); // in turn, the last one repeats
//   AnswerGate gate = server.SetGated("/held", Answer::Body("x")); // answers once gate.Open() is called
//   download(server.Url("/a.bin"));
//   server.WaitForRequests("/stats", 2, 10s);     // true once two requests reached the path
//   server.RequestsTo("/stats")[0].Param("key");   // what was asked: method, path, query, headers, body
//   server.Connections();                          // how many connections carried those requests
//
//   TestCa ca; ScopedCaBundle trust(ca); TestServer secure(ca);   // HTTPS trusted through CURL_CA_BUNDLE
//   TestCa other; TestServer untrusted(other);                   // HTTPS with a certificate nobody trusts
//
// Unknown paths answer 404. Faults are fields of Answer (see there): a drop
// mid-body, a wrong Content-Length, a delay before the answer, a stall
// mid-body, a slow trickle, gzip encoding, 405 for HEAD, redirects, any status
// (both with bodies of their own), a chunked body, an endless body and a gzip
// answer that inflates far beyond its size.
// Every wait inside the server wakes when the server stops, so the destructor
// returns promptly even while a handler is stalling (a client that keeps an
// idle keep-alive connection open delays it by up to a second: destroy
// clients first). Gzip answers and bodies held in `body` are built in memory;
// Answer::File streams. Handlers run on the
// server's threads: keep them short and thread-safe. A loopback HTTP proxy is
// in support/TestProxy.h.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Test {

class TestCa;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw text after "?", empty when none
    HeaderList headers; // in arrival order
    HeaderList params;  // the decoded query parameters
    std::string body;
    // The client's port: requests over one kept-alive connection share it.
    int remotePort = 0;

    // The first header of that name (case-insensitive), "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // The first query parameter of that name, "" when absent.
    std::string Param(const std::string& name) const;
};

// What the server sends for one request.
struct Answer {
    int status = 200;
    std::string body;
    // When set, the body is streamed from this file instead of `body`.
    boost::filesystem::path file;
    std::string contentType = "application/octet-stream";
    HeaderList headers;

    // ---- faults ----
    // Announce this Content-Length instead of the real size; when it is larger,
    // the connection is closed after the real body (a short body).
    std::optional<std::uint64_t> announcedLength;
    // Close the connection after this many body bytes.
    std::optional<std::uint64_t> dropAfter;
    // Wait this long before anything of the answer is sent.
    std::chrono::milliseconds delay{0};
    // After stallAfter body bytes (0: right after the headers), pause for stallFor.
    std::optional<std::uint64_t> stallAfter;
    std::chrono::milliseconds stallFor{0};
    // Send the body in pieces of trickleBytes, one piece per trickleInterval.
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleInterval{0};
    // No Content-Length: the end of the body is the end of the connection.
    bool noContentLength = false;
    // No Content-Length: the body is sent in chunks ("Transfer-Encoding:
    // chunked"), as a reverse proxy often sends it; with `endless` too.
    bool chunked = false;
    // The body is sent gzip-compressed with "Content-Encoding: gzip".
    bool gzip = false;
    // A HEAD request gets 405.
    bool headNotAllowed = false;
    // No Content-Length (or announcedLength's), and the body (or the pattern
    // body when it is empty) is sent again and again until the client hangs
    // up or the server stops.
    bool endless = false;

    static Answer Body(std::string body, std::string contentType = "application/octet-stream");
    static Answer File(boost::filesystem::path file);
    static Answer Status(int status, std::string body = {});
    // 302 (or the given status) with a Location header, and a body when given.
    static Answer Redirect(const std::string& location, int status = 302, std::string body = {});
    // A gzip-encoded body ("Content-Encoding: gzip") of about 1 KiB per MiB
    // that inflates to `inflatedBytes` zero bytes; made piece by piece.
    static Answer GzipBomb(std::uint64_t inflatedBytes);
};

// Holds back the answers of a gated path (TestServer::SetGated) until it is
// opened. A handle: every copy opens the same gate.
class AnswerGate {
public:
    // Lets every waiting and later request of the path have its answer.
    void Open() const;

private:
    friend class TestServer;
    struct State;
    explicit AnswerGate(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// How much the server takes at once. The defaults suit tests (a stop never
// waits long for an idle keep-alive connection); benchmarks ask for a server
// that is never the narrow part, as a production one would not be.
struct ServerCapacity {
    // Connections served at the same time (one thread each).
    std::size_t connections = 32;
    // Requests one keep-alive connection may carry before the server closes it.
    std::size_t requestsPerConnection = 5;
    // How long an idle keep-alive connection is kept.
    std::chrono::seconds idleKeepAlive{1};

    static ServerCapacity Benchmark() { return {512, 1000, std::chrono::seconds(10)}; }
};

class TestServer {
public:
    using Handler = std::function<Answer(const Request&)>;

    // Plain HTTP.
    TestServer();
    // HTTPS with the CA's server certificate.
    explicit TestServer(const TestCa& ca, ServerCapacity capacity = {});
    // Stops the server: waits inside handlers end at once, connections close.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void Set(const std::string& path, Answer answer);
    void SetSequence(const std::string& path, std::vector<Answer> answers);
    void SetHandler(const std::string& path, Handler handler);
    // The path answers with the answer once the returned gate is opened; a
    // stop of the server opens every gate.
    AnswerGate SetGated(const std::string& path, Answer answer);

    int Port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string Origin() const;
    // Origin() + path; path starts with "/".
    std::string Url(const std::string& path) const;

    std::vector<Request> Requests() const;
    std::vector<Request> RequestsTo(const std::string& path) const;
    // The number of distinct connections that the requests so far came on.
    std::size_t Connections() const;
    // Waits until at least count requests reached the path; false on timeout.
    bool WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

    // Idempotent; the destructor calls it.
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The body of a file of the given size with a fixed, position-dependent
// pattern, so a truncated or reordered copy is noticed.
std::string PatternBody(std::size_t size);

} // namespace Test
} // namespace Korvel
