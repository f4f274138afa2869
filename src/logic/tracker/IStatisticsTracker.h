#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Curl {
class CurlShare;
}

// Reports named events with parameters to the statistics server.
class IStatisticsTracker {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    virtual ~IStatisticsTracker() = default;
    virtual void Initialize(const std::string& url, const std::string& id) = 0;
    virtual void TrackEvent(std::string name, const Parameters& parameters) = 0;

    void TrackEvent(std::string name) { TrackEvent(std::move(name), Parameters{}); }

    // The tracker's transfers use the share's name lookups and TLS sessions when one is given.
    static std::shared_ptr<IStatisticsTracker> Create(std::shared_ptr<const Curl::CurlShare> share = {});
};

} // namespace Korvel
