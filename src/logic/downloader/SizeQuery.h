#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvel {

namespace Curl {
class CurlShare;
} // namespace Curl

// Asks the announced sizes of several downloads at once: one body-less
// request per URL, all over one multi handle driven by a worker thread of the
// query's own, each given up when it gets less than 1 byte per second for 5
// seconds. The sizes are those of the files as stored (no compressed encoding
// is asked for). A size that cannot be learned is 0. No request is made while
// the setting AssumeContentLengthUnavailable holds a text.
//
// Built and destroyed on the owner's thread, which never waits for the
// network: the worker builds the requests (a proxy lookup included), and
// destruction ends the requests still running at once and joins the worker.
class SizeQuery {
public:
    // finished, when given, is called once every size is known: on the worker,
    // or inside the constructor when nothing needs asking.
    explicit SizeQuery(std::vector<std::string> urls, std::shared_ptr<const Curl::CurlShare> share = {},
                       std::function<void()> finished = {});
    ~SizeQuery();
    SizeQuery(const SizeQuery&) = delete;
    SizeQuery& operator=(const SizeQuery&) = delete;

    // Waits at most `limit` for the last answer; true once every size is known.
    bool WaitFor(std::chrono::milliseconds limit) const;
    // The sizes in the order of the URLs; empty until every size is known.
    std::vector<std::uint64_t> Sizes() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvel
