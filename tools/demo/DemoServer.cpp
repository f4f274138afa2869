// The demo's local service on 127.0.0.1: HTTPS with the demo's own CA.
//
//   demo-server --root DIR --cert FILE --key FILE [--port N] [--events FILE]
//               [--ready-file FILE] [--product-rate BYTES_PER_SECOND]
//
// Serves the files below DIR (the configuration, product images, page
// images), takes the statistics packages at POST /statistics (prints every
// event and appends it to the events file), and answers the Selvid service's
// requests under /api/v1/uid. Downloads below /products/ can be slowed down,
// so that a person watching sees the progress page. Writes its origin
// ("https://127.0.0.1:<port>") to the ready file once it accepts requests.
// Stops on SIGINT or SIGTERM.

#include "SelvidService.h"
#include "StatisticsPackage.h"
#include "logic/tracker/StatisticsNames.h"

#include <httplib.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>

namespace fs = boost::filesystem;
using Korvel::Demo::SelvidService;
namespace StatisticsParameter = Korvel::StatisticsParameter;

namespace {

const std::string kSelvidBase = "/api/v1/uid";
// Upper bound for one write of a served file. It also sets the step of slowed downloads, since the
// pause is taken once per piece.
constexpr std::size_t kPieceSize = 16 * 1024;

// The defaults carry meaning: port 0 asks for a free port, rate 0 means no slowing, and an empty
// events or ready-file path means that file is not written.
struct Options {
    fs::path root;
    std::string cert;
    std::string key;
    int port = 0;
    fs::path events;
    fs::path readyFile;
    std::uint64_t productRate = 0;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::cerr << "demo-server: " << problem << "\n"
              << "usage: demo-server --root DIR --cert FILE --key FILE [--port N] [--events FILE]\n"
                 "                   [--ready-file FILE] [--product-rate BYTES_PER_SECOND]\n";
    std::exit(2);
}

// Reads the arguments in pairs of name and value, so there are no bare flags. When an option is
// repeated, the last value wins.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Tested before the name is looked up, so an unknown option in last place is reported as
        // lacking a value.
        if (i + 1 >= argc) {
            Usage("missing value after " + name);
        }
        const std::string value = argv[++i];
        // std::stoi and std::stoull throw when the text does not start with a number or the number
        // is out of range. Usage exits the process instead of throwing, so its own message is not
        // replaced by the handler's.
        try {
            if (name == "--root") {
                options.root = value;
            } else if (name == "--cert") {
                options.cert = value;
            } else if (name == "--key") {
                options.key = value;
            } else if (name == "--port") {
                options.port = std::stoi(value);
            } else if (name == "--events") {
                options.events = value;
            } else if (name == "--ready-file") {
                options.readyFile = value;
            } else if (name == "--product-rate") {
                options.productRate = std::stoull(value);
            } else {
                Usage("unknown option " + name);
            }
        } catch (const std::exception&) {
            Usage("bad value for " + name + ": " + value);
        }
    }
    if (options.root.empty() || options.cert.empty() || options.key.empty()) {
        Usage("--root, --cert and --key are needed");
    }
    return options;
}

// The file below the root that a request path names, or empty when the path
// leaves the root or names no regular file.
fs::path FileFor(const fs::path& root, const std::string& requestPath)
{
    // Drops the leading slash, so that the join below puts the path under the root:
    // "/products/a.png" becomes root/products/a.png.
    const fs::path relative = fs::path(requestPath).relative_path();
    for (const fs::path& part : relative) {
        // Any such part refuses the whole path, even where the result would still lie below the
        // root, as in "/a/../b".
        if (part == ".." || part == ".") {
            return {};
        }
    }
    const fs::path file = root / relative;
    boost::system::error_code error;
    // With the error code, a file that is missing or cannot be examined yields false and so an
    // empty path, rather than an exception in the request handler.
    return fs::is_regular_file(file, error) ? file : fs::path();
}

std::string ContentType(const fs::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".ini") {
        return "text/plain; charset=utf-8";
    }
    if (extension == ".png") {
        return "image/png";
    }
    return "application/octet-stream";
}

// Prints and stores received events. Requests are handled on several threads, so one lock is held
// for a whole package; this keeps its lines together on the console and in the file.
class EventLog {
public:
    explicit EventLog(const fs::path& file) : m_file(file) {}

    void Record(const std::string& package)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::ofstream out;
        if (!m_file.empty()) {
            // Opened in append mode anew for each package, so earlier runs' lines are kept and the
            // lines are flushed when the stream closes at the end of the call.
            out.open(m_file.string(), std::ios::app);
        }
        for (const auto& event : Korvel::Demo::ReadStatisticsPackage(package).events) {
            const std::string line = Korvel::Demo::DescribeEvent(event);
            std::cout << "statistics: " << line << std::endl;
            if (out) {
                // The file also shows the language chosen in the window and the Selvid in use.
                out << line;
                // Param gives "" for a missing parameter, so both names appear on the line even
                // when the event lacks them.
                for (const char* name : {StatisticsParameter::kLanguage, StatisticsParameter::kSelvid}) {
                    out << " " << name << "=" << event.Param(name);
                }
                out << "\n";
            }
        }
    }

private:
    std::mutex m_lock;
    fs::path m_file;
};

void ServeFile(const Options& options, const httplib::Request& request, httplib::Response& response)
{
    const fs::path file = FileFor(options.root, request.path);
    if (file.empty()) {
        response.status = 404;
        return;
    }
    boost::system::error_code error;
    // The file can disappear between the check in FileFor and this call, which then answers 404
    // like any other missing file.
    const std::uint64_t size = fs::file_size(file, error);
    if (error) {
        response.status = 404;
        return;
    }
    const bool throttled = options.productRate > 0 && request.path.rfind("/products/", 0) == 0;
    // The library sends HEAD requests to the GET handlers too; the test keeps those out of the
    // log.
    if (request.method == "GET") {
        std::cout << "served: " << request.path << " (" << size << " bytes)" << std::endl;
    }
    // The provider below runs after this function has returned, so the stream must be shared with
    // it. A shared pointer is also needed because std::function requires a copyable callable and a
    // stream cannot be copied.
    auto stream = std::make_shared<std::ifstream>(file.string(), std::ios::binary);
    const std::uint64_t rate = options.productRate;
    response.set_content_provider(
        size, ContentType(file),
        [stream, throttled, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The library calls again with a higher offset until the full size is sent. A file of
            // 40000 bytes goes out as 16384, 16384 and 7232 bytes.
            const std::size_t count = std::min(length, kPieceSize);
            std::string piece(count, '\0');
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(piece.data(), static_cast<std::streamsize>(count));
            // A short read, for instance because the file shrank after its size was announced,
            // ends the transfer, since the promised length can no longer be met.
            if (stream->gcount() != static_cast<std::streamsize>(count)) {
                return false;
            }
            if (throttled) {
                // The rate is above zero whenever throttled is set, so the division is defined. At
                // 65536 bytes per second a full piece waits 16384 * 1000000 / 65536 = 250000
                // microseconds, a quarter of a second.
                std::this_thread::sleep_for(std::chrono::microseconds(count * 1000000 / rate));
            }
            return sink.write(piece.data(), piece.size());
        });
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
    if (!server.is_valid()) {
        std::cerr << "demo-server: cannot use the certificate " << options.cert << " and key " << options.key << "\n";
        return 1;
    }

    // The handlers below hold these two by reference, so they must live until listen_after_bind
    // has returned.
    SelvidService selvid;
    EventLog events(options.events);

    server.Post("/statistics", [&](const httplib::Request& request, httplib::Response& response) {
        events.Record(request.body);
        response.set_content("", "text/plain");
    });
    // Must be registered before the catch-all GET route, because the library takes the first
    // pattern that matches; otherwise these requests would be looked up as files.
    server.Get(kSelvidBase + "/.*", [&](const httplib::Request& request, httplib::Response& response) {
        // The request's parameters are a multimap, so repeated names such as link_id[] all reach
        // the service.
        std::vector<std::pair<std::string, std::string>> query(request.params.begin(), request.params.end());
        const SelvidService::Reply reply = selvid.Answer(request.path.substr(kSelvidBase.size()), query);
        std::cout << "selvid: " << request.path << " -> " << reply.json << std::endl;
        response.status = reply.status;
        response.set_content(reply.json, "application/json");
    });
    server.Get("/.*", [&](const httplib::Request& request, httplib::Response& response) {
        ServeFile(options, request, response);
    });

    // bind_to_port reports success as a bool, bind_to_any_port returns the port or a negative
    // number. Both are brought to one form here: a positive port, or failure.
    const int port = options.port > 0 ? (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                                      : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "demo-server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);

    // SIGINT and SIGTERM are taken by one thread that stops the server; every
    // other thread (the server's workers too) has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before any thread is started, since new threads inherit the mask. sigwait also
    // needs the signals blocked, or their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The value stays 0 if sigwait fails, and then the server is left running.
        if (signal != 0) {
            server.stop();
        }
    });
    // Not joined, because when listening ends without a signal this thread would still be waiting
    // in sigwait and a join would hang.
    stopper.detach();

    // Releases the announcing thread when listening fails: is_running would then stay false and
    // the join below would wait forever.
    std::atomic<bool> ended{false};
    std::thread announce([&] {
        while (!server.is_running()) {
            if (ended) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::cout << "demo-server: listening on " << origin << std::endl;
        if (!options.readyFile.empty()) {
            // The origin is written under another name and then renamed, so a process waiting for
            // the ready file does not find it half written. The temporary stream closes at the end
            // of its statement, before the rename.
            const fs::path partial = options.readyFile.string() + ".partial";
            std::ofstream(partial.string()) << origin << "\n";
            fs::rename(partial, options.readyFile);
        }
    });
    // Blocks until the server stops, which is why the announcement needs a thread of its own.
    const bool listened = server.listen_after_bind();
    ended = true;
    announce.join();
    return listened ? 0 : 1;
}
