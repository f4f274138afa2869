#include "support/TestServer.h"

#include "support/Files.h"
#include "support/TestCa.h"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace Korvel {
namespace Test {
namespace {

// Large pieces keep the benchmark's server side cheap.
constexpr std::size_t kPieceSize = 256 * 1024;
// Room for many connections opened at once: httplib listens with a backlog
// of 5, and a burst of connects beyond it waits for SYN retries (a second).
constexpr int kListenBacklog = 1024;

// Compresses in a single call. Window bits of 15 + 16 make zlib write a gzip header and trailer
// instead of its own.
std::string Gzip(const std::string& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives an upper limit for this stream's settings, so one deflate call with
    // Z_FINISH has room to end the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    // zlib's input pointer is not const by default, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd so that zlib's memory is freed before the throw.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

std::string Lookup(const HeaderList& list, const std::string& name)
{
    for (const auto& [key, value] : list) {
        if (boost::iequals(key, name)) {
            return value;
        }
    }
    return {};
}

} // namespace

std::string Request::Header(const std::string& name) const
{
    return Lookup(headers, name);
}

// Tells a header that is present with an empty value from one that is absent; Header gives an
// empty string for both.
bool Request::HasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return boost::iequals(header.first, name); });
}

// Names are compared exactly, unlike header names. The first match wins.
std::string Request::Param(const std::string& name) const
{
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

Answer Answer::Body(std::string body, std::string contentType)
{
    Answer answer;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

// Stores just the path. The file is opened or read each time the answer is sent, so it must exist
// then.
Answer Answer::File(boost::filesystem::path file)
{
    Answer answer;
    answer.file = std::move(file);
    return answer;
}

Answer Answer::Status(int status, std::string body)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = "text/plain";
    return answer;
}

Answer Answer::Redirect(const std::string& location, int status, std::string body)
{
    Answer answer = Status(status, std::move(body));
    answer.headers.emplace_back("Location", location);
    return answer;
}

// Feeds zeros to the compressor in pieces of up to 1 MiB, so memory grows with the compressed size
// and not with inflatedBytes. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB; for 0 a single empty
// pass still writes a complete gzip stream.
Answer Answer::GzipBomb(std::uint64_t inflatedBytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::vector<Bytef> zeros(1024 * 1024, 0);
    std::vector<Bytef> buffer(64 * 1024);
    std::string compressed;
    std::uint64_t left = inflatedBytes;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= take;
        // The last piece carries Z_FINISH, which makes zlib write the trailer and also ends the
        // outer loop.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // deflate moves next_in forward, so it is set back to the same block of zeros each time.
        stream.next_in = zeros.data();
        stream.avail_in = take;
        // A full output buffer means that zlib may hold more output for this piece. Room left over
        // means that it is done.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    Answer answer = Body(std::move(compressed));
    // The body is already compressed, so the header is added directly. Setting the answer's gzip
    // flag would make Send compress it again.
    answer.headers.emplace_back("Content-Encoding", "gzip");
    return answer;
}

// The same size gives the same bytes, so a test can rebuild what it expects. The i / 251 term
// shifts the letters by one more every 251 bytes: byte 0 is 'a', byte 1 is 'h', and byte 251 is
// 'q' where the plain cycle would give 'p'.
std::string PatternBody(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return body;
}

// One gate, shared by the handler that waits, the AnswerGate given to the test and the server's
// list. It stays open once opened.
struct AnswerGate::State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

    // Returns at once if the gate is already open, so opening before the request arrives is not
    // lost.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
};

AnswerGate::AnswerGate(std::shared_ptr<State> state) : m_state(std::move(state)) {}

void AnswerGate::Open() const
{
    m_state->Open();
}

class TestServer::Impl {
public:
    // A null ca selects plain HTTP. When the constructor returns, the server is running and its
    // port is known.
    Impl(const TestCa* ca, const ServerCapacity& capacity)
    {
        if (ca != nullptr) {
            m_server = std::make_unique<httplib::SSLServer>(ca->ServerCertFile().c_str(), ca->ServerKeyFile().c_str());
            m_scheme = "https";
        } else {
            m_server = std::make_unique<httplib::Server>();
            m_scheme = "http";
        }
        // For HTTPS this also catches a certificate or key that could not be loaded.
        if (!m_server->is_valid()) {
            throw std::runtime_error("test server: invalid setup");
        }
        // A worker serves one connection until it ends, so the thread count limits how many
        // connections are served at once. httplib takes ownership of the pool.
        m_server->new_task_queue = [threads = capacity.connections] { return new httplib::ThreadPool(threads); };
        // Bounds how long a stop waits for an idle keep-alive connection.
        m_server->set_keep_alive_timeout(capacity.idleKeepAlive.count());
        m_server->set_keep_alive_max_count(capacity.requestsPerConnection);
        // An answer's head and body leave at once, not after the client's delayed ACK.
        m_server->set_tcp_nodelay(true);
        auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
            Dispatch(request, response);
        };
        // httplib sends HEAD requests to the Get handlers too. The patterns match every path; the
        // choice by path is made in Dispatch.
        m_server->Get(".*", dispatch);
        m_server->Post(".*", dispatch);
        m_server->Put(".*", dispatch);
        m_server->Patch(".*", dispatch);
        m_server->Delete(".*", dispatch);
        m_server->Options(".*", dispatch);

        // The first socket the options are applied to is the listening one.
        m_server->set_socket_options([this](socket_t socket) {
            // Setting a callback replaces httplib's own, so its defaults are applied by hand.
            httplib::default_socket_options(socket);
            if (m_listening < 0) {
                m_listening = socket;
            }
        });
        // Runs the callback above on this thread, so m_listening is set before the server thread
        // exists.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        // httplib is already listening here; a second listen on the same socket replaces its small
        // backlog with the larger one.
        if (m_port <= 0 || m_listening < 0 || ::listen(m_listening, kListenBacklog) != 0) {
            throw std::runtime_error("test server: cannot bind to 127.0.0.1");
        }
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is ignored until the server runs; wait for that so Stop never hangs.
        while (!m_server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Impl() { Stop(); }

    // The first call does the work and later ones return at once, so the destructor may follow an
    // explicit Stop. The order matters: the join waits for the workers, and one still asleep or
    // held at a gate would keep it waiting.
    void Stop()
    {
        std::vector<std::shared_ptr<AnswerGate::State>> gates;
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            if (m_stopping) {
                return;
            }
            m_stopping = true;
            // Copied so that the gates are opened without holding m_stopMutex.
            gates = m_gates;
        }
        m_stopCondition.notify_all();
        for (const auto& gate : gates) {
            gate->Open();
        }
        m_server->stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // A gate that the next stop opens; open at once when the server has stopped.
    std::shared_ptr<AnswerGate::State> NewGate()
    {
        auto gate = std::make_shared<AnswerGate::State>();
        // The check and the insertion share the lock with Stop's copy of the list. A gate is
        // therefore either in that copy or opened here, and no waiter is left behind.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        if (m_stopping) {
            gate->Open();
        }
        m_gates.push_back(gate);
        return gate;
    }

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        return m_stopping;
    }

    // Waits for the duration; false when the server stops first.
    bool Sleep(std::chrono::milliseconds duration)
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        // wait_for returns the value of m_stopping at the end, hence the negation: true means that
        // the full time has passed.
        return !m_stopCondition.wait_for(lock, duration, [this] { return m_stopping; });
    }

    void SetHandler(const std::string& path, Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces an earlier handler for the path. A request already in Dispatch goes on with its
        // own copy.
        m_handlers[path] = std::move(handler);
    }

    // Tells connections apart by the client's port. Requests from ports 50001, 50001 and 50002
    // give 2; a connection that sent no request is not counted.
    std::size_t Connections() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::set<int> ports;
        for (const Request& request : m_requests) {
            ports.insert(request.remotePort);
        }
        return ports.size();
    }

    // A null path selects all requests. Otherwise the match is exact, with the query left out of
    // the path.
    std::vector<Request> Requests(const std::string* path) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (path == nullptr) {
            return m_requests;
        }
        std::vector<Request> result;
        std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(result),
                     [&](const Request& request) { return request.path == *path; });
        return result;
    }

    // Recounts at each arrival, and requests from before the call count as well. False means that
    // the timeout passed first.
    bool WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_requestArrived.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                          [&](const Request& r) { return r.path == path; })) >= count;
        });
    }

    int Port() const { return m_port; }
    const std::string& Scheme() const { return m_scheme; }

private:
    // Where the bytes of one answer come from: a text in memory or a file read piece by piece.
    struct BodySource {
        std::string text;
        // Null when `text` holds the body.
        std::shared_ptr<std::ifstream> file;
        // The real number of bytes, which may differ from the length announced to the client.
        std::uint64_t size = 0;

        // The caller must keep offset + count within `size`, as BodyWriter does: the text branch
        // reports `count` without checking it. The file branch returns less if the file has become
        // shorter.
        std::size_t Read(std::uint64_t offset, char* buffer, std::size_t count)
        {
            if (!file) {
                text.copy(buffer, count, offset);
                return count;
            }
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer, static_cast<std::streamsize>(count));
            return static_cast<std::size_t>(file->gcount());
        }
    };

    // Sends one answer's body with its faults; called by httplib piece by piece.
    struct BodyWriter {
        Impl* server;
        Answer answer;
        BodySource source;
        // Makes the stall happen once; later pieces also lie past stallAfter.
        bool stalled = false;
        std::vector<char> buffer;

        // false closes the connection.
        bool Write(std::uint64_t offset, std::uint64_t wanted, httplib::DataSink& sink)
        {
            // Reached when the announced length is longer than the body or when the drop point has
            // come. With 100 bytes announced as 150, the client gets 100 and then the end of the
            // connection.
            if (offset >= source.size || (answer.dropAfter && offset >= *answer.dropAfter)) {
                return false;
            }
            if (answer.stallAfter && !stalled && offset >= *answer.stallAfter) {
                stalled = true;
                if (!server->Sleep(answer.stallFor)) {
                    return false;
                }
            }
            // At most what httplib asks for, one piece, or what is left. The steps below can only
            // make it smaller.
            std::uint64_t count = std::min<std::uint64_t>({wanted, kPieceSize, source.size - offset});
            if (answer.dropAfter) {
                // Ends the piece exactly at the drop point: with dropAfter 300 and 1000 bytes, the
                // first call sends 300 and the next returns false. The subtraction cannot wrap, as
                // an offset at or past that point has already returned.
                count = std::min<std::uint64_t>(count, *answer.dropAfter - offset);
            }
            // Not yet stalled means that offset is still below stallAfter, so the piece ends there
            // and the next call stalls.
            if (answer.stallAfter && !stalled) {
                count = std::min<std::uint64_t>(count, *answer.stallAfter - offset);
            }
            if (answer.trickleBytes > 0) {
                count = std::min<std::uint64_t>(count, answer.trickleBytes);
                // The pause comes before each piece but the first. With trickleBytes 10, a body of
                // 25 goes out as 10, 10 and 5 with two pauses.
                if (offset > 0 && !server->Sleep(answer.trickleInterval)) {
                    return false;
                }
            }
            buffer.resize(static_cast<std::size_t>(count));
            const std::size_t got = source.Read(offset, buffer.data(), buffer.size());
            // Nothing could be read although bytes were expected, so the connection is closed.
            if (got == 0) {
                return false;
            }
            // Sends what was really read; the next offset follows from it.
            return sink.write(buffer.data(), got);
        }
    };

    // Copies what tests look at, since httplib's request does not outlast the exchange.
    static Request Record(const httplib::Request& request)
    {
        Request record;
        record.method = request.method;
        record.path = request.path;
        // The query is cut from the raw target and keeps its percent-encoding, while params holds
        // httplib's decoded values. "/x?a=1" gives "a=1".
        const auto question = request.target.find('?');
        if (question != std::string::npos) {
            record.query = request.target.substr(question + 1);
        }
        for (const auto& header : request.headers) {
            record.headers.emplace_back(header.first, header.second);
        }
        for (const auto& param : request.params) {
            record.params.emplace_back(param.first, param.second);
        }
        record.body = request.body;
        record.remotePort = request.remote_port;
        return record;
    }

    // Runs on several worker threads at once. The request is recorded before its handler runs, so
    // a test can wait for the arrival of a request that a gate still holds.
    void Dispatch(const httplib::Request& request, httplib::Response& response)
    {
        Request record = Record(request);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(record);
            auto it = m_handlers.find(record.path);
            if (it != m_handlers.end()) {
                // Copied so that it runs without the lock. A gated handler may block for long, and
                // other requests and the test's queries must go on meanwhile.
                handler = it->second;
            }
        }
        m_requestArrived.notify_all();

        Answer answer = handler ? handler(record) : Answer::Status(404, "not found");
        if (answer.headNotAllowed && request.method == "HEAD") {
            response.status = 405;
            return;
        }
        // If the server stops during the delay, the worker answers 503 and is free for the join.
        if (answer.delay.count() > 0 && !Sleep(answer.delay)) {
            response.status = 503;
            return;
        }
        Send(std::move(answer), response);
    }

    void Send(Answer answer, httplib::Response& response)
    {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.endless) {
            // httplib calls the provider after Send has returned, so the piece is shared and owned
            // by the lambda. It is built once and sent again and again.
            const auto piece = std::make_shared<const std::string>(answer.body.empty() ? PatternBody(kPieceSize)
                                                                                       : std::move(answer.body));
            const auto write = [this, piece](httplib::DataSink& sink) {
                // The flag is checked before every piece; returning false ends the answer, which
                // lets a stop get through.
                return !Stopping() && sink.write(piece->data(), piece->size());
            };
            if (answer.chunked) {
                // The last chunk never comes.
                response.set_chunked_content_provider(
                    answer.contentType, [write](std::size_t, httplib::DataSink& sink) { return write(sink); });
                return;
            }
            // The end of the body would be the end of the connection; it never comes.
            response.set_header("Connection", "close");
            if (answer.announcedLength) {
                // A length that the body does not keep to.
                response.set_content_provider(
                    static_cast<std::size_t>(*answer.announcedLength), answer.contentType,
                    [write](std::size_t, std::size_t, httplib::DataSink& sink) { return write(sink); });
            } else {
                response.set_content_provider(answer.contentType,
                                              [write](std::size_t, httplib::DataSink& sink) { return write(sink); });
            }
            return;
        }
        // Shared because httplib keeps the provider as a copyable function, while the stall flag
        // and the buffer must exist once per answer.
        auto writer = std::make_shared<BodyWriter>();
        writer->server = this;
        BodySource& source = writer->source;
        // A plain file is streamed. With gzip it is read whole, since the compressed size must be
        // known for the length.
        if (!answer.file.empty() && !answer.gzip) {
            source.file = std::make_shared<std::ifstream>(answer.file.string(), std::ios::binary);
            source.size = boost::filesystem::file_size(answer.file);
        } else {
            source.text = answer.file.empty() ? std::move(answer.body) : ReadFile(answer.file);
            if (answer.gzip) {
                source.text = Gzip(source.text);
                response.set_header("Content-Encoding", "gzip");
            }
            // Taken after compression, so the drop, stall and trickle settings count compressed
            // bytes.
            source.size = source.text.size();
        }
        // These values are read out first because the answer is moved into the writer below.
        const std::string contentType = answer.contentType;
        const std::uint64_t announced = answer.announcedLength.value_or(source.size);
        const bool noContentLength = answer.noContentLength;
        const bool chunked = answer.chunked;
        writer->answer = std::move(answer);

        // Chunked wins over noContentLength, and announcedLength matters only when neither is set.
        if (chunked) {
            response.set_chunked_content_provider(contentType, [writer](std::size_t offset, httplib::DataSink& sink) {
                // Checked before Write, which would return false here and close the connection
                // without the final chunk that done() sends. A drop point inside the body does
                // take that path, so the client sees a cut-off answer.
                if (offset >= writer->source.size) {
                    sink.done();
                    return true;
                }
                return writer->Write(offset, kPieceSize, sink);
            });
        } else if (noContentLength) {
            // Without a length the end of the body is the end of the connection.
            response.set_header("Connection", "close");
            // httplib keeps such a connection open after done(); ending the provider
            // with false closes it, which is the end of the body for the client.
            response.set_content_provider(contentType, [writer](std::size_t offset, httplib::DataSink& sink) {
                return writer->Write(offset, kPieceSize, sink);
            });
        } else if (announced == 0) {
            // There is nothing to send piece by piece, so the writer and its faults are not used.
            response.set_content("", contentType);
        } else {
            response.set_content_provider(static_cast<std::size_t>(announced), contentType,
                                          [writer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              return writer->Write(offset, length, sink);
                                          });
        }
    }

    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    int m_port = 0;
    socket_t m_listening = -1;
    std::thread m_thread;

    // Guards m_handlers and m_requests. No method holds it together with m_stopMutex, so there is
    // no lock order to keep.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestArrived;
    std::map<std::string, Handler> m_handlers;
    std::vector<Request> m_requests;

    // Guards m_stopping and m_gates, and is the mutex that Sleep waits on.
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopping = false;
    std::vector<std::shared_ptr<AnswerGate::State>> m_gates;
};

TestServer::TestServer() : m_impl(std::make_unique<Impl>(nullptr, ServerCapacity{})) {}

TestServer::TestServer(const TestCa& ca, ServerCapacity capacity) : m_impl(std::make_unique<Impl>(&ca, capacity)) {}

// Impl's destructor stops the server and joins its thread.
TestServer::~TestServer() = default;

// The handler keeps the answer and returns a new copy for every request.
void TestServer::Set(const std::string& path, Answer answer)
{
    m_impl->SetHandler(path, [answer = std::move(answer)](const Request&) { return answer; });
}

void TestServer::SetSequence(const std::string& path, std::vector<Answer> answers)
{
    // The handler uses answers.size() - 1, which would wrap for an empty list.
    if (answers.empty()) {
        throw std::invalid_argument("SetSequence needs at least one answer");
    }
    // Dispatch copies the handler for each request. The shared pointer gives all copies one
    // counter, and the mutex is needed because workers may call them at the same time.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    m_impl->SetHandler(path, [state, answers = std::move(answers)](const Request&) {
        std::lock_guard<std::mutex> lock(state->first);
        // The last answer repeats: with three answers, the requests get indexes 0, 1, 2, 2 and so
        // on.
        const std::size_t index = std::min(state->second++, answers.size() - 1);
        return answers[index];
    });
}

void TestServer::SetHandler(const std::string& path, Handler handler)
{
    m_impl->SetHandler(path, std::move(handler));
}

AnswerGate TestServer::SetGated(const std::string& path, Answer answer)
{
    // The gate is registered with the server before any request can wait on it, so a stop can
    // release those requests.
    auto gate = m_impl->NewGate();
    m_impl->SetHandler(path, [gate, answer = std::move(answer)](const Request&) {
        // Holds this request's worker thread until the gate opens. Later requests then pass
        // without waiting.
        gate->Wait();
        return answer;
    });
    return AnswerGate(gate);
}

int TestServer::Port() const
{
    return m_impl->Port();
}

std::string TestServer::Origin() const
{
    return m_impl->Scheme() + "://127.0.0.1:" + std::to_string(m_impl->Port());
}

// Joined as they are, so path must begin with a slash.
std::string TestServer::Url(const std::string& path) const
{
    return Origin() + path;
}

std::vector<Request> TestServer::Requests() const
{
    return m_impl->Requests(nullptr);
}

std::vector<Request> TestServer::RequestsTo(const std::string& path) const
{
    return m_impl->Requests(&path);
}

std::size_t TestServer::Connections() const
{
    return m_impl->Connections();
}

bool TestServer::WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->WaitForRequests(path, count, timeout);
}

void TestServer::Stop()
{
    m_impl->Stop();
}

} // namespace Test
} // namespace Korvel
