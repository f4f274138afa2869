/*
 * Turns a request path and its query into a status and a JSON text, with all state kept in memory.
 * Generated ids go both into the set that lookups consult and into a list that keeps their order;
 * accepted links are appended to another list. Each public method holds the one mutex for its
 * whole body, and the getters return copies, so callers can use the results without the lock.
 */
#include "SelvidService.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

namespace Korvel {
namespace Demo {
namespace {

const std::string kUsedPrefix = "/used/";

} // namespace

SelvidService::Reply SelvidService::Answer(const std::string& path,
                                           const std::vector<std::pair<std::string, std::string>>& query)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (path == "/generate") {
        const std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
        m_known.insert(id);
        m_issued.push_back(id);
        return {200, nlohmann::json{{"id", id}}.dump()};
    }
    // An unknown id is still a 200 reply, with "exist" false.
    if (path.rfind(kUsedPrefix, 0) == 0) {
        const std::string id = path.substr(kUsedPrefix.size());
        return {200, nlohmann::json{{"exist", m_known.count(id) > 0}}.dump()};
    }
    if (path == "/link/batch") {
        Link link;
        for (const auto& [key, value] : query) {
            if (key == "main_id") {
                link.mainId = value;
            } else if (key == "link_id[]") {
                link.linkedIds.push_back(value);
            }
        }
        // A link needs a main id and at least one linked id. Otherwise nothing is stored and the
        // reply is 200 with "success" false.
        const bool accepted = !link.mainId.empty() && !link.linkedIds.empty();
        if (accepted) {
            m_links.push_back(std::move(link));
        }
        return {200, nlohmann::json{{"success", accepted}}.dump()};
    }
    return {404, nlohmann::json{{"code", "404"}, {"message", "unknown request"}}.dump()};
}

void SelvidService::AddKnownId(const std::string& id)
{
    // The id is confirmed from now on but does not appear in IssuedIds.
    std::lock_guard<std::mutex> lock(m_lock);
    m_known.insert(id);
}

std::vector<std::string> SelvidService::IssuedIds() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_issued;
}

std::vector<SelvidService::Link> SelvidService::Links() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_links;
}

} // namespace Demo
} // namespace Korvel
