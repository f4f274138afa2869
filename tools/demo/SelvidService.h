#pragma once

// The Selvid web service of the demo and of the whole-program tests, in
// memory: it hands out new ids, confirms the ids it handed out (or was told
// about), and records links. Independent of any HTTP server: a server routes
// the requests under /api/v1/uid to Answer.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Demo {

class SelvidService {
public:
    struct Reply {
        int status = 200;
        std::string json;
    };
    struct Link {
        std::string mainId;
        std::vector<std::string> linkedIds;
    };

    // Answers one GET request. `path` is the part after the base address
    // ("/generate", "/used/<id>", "/link/batch"); `query` holds the decoded
    // query parameters in order. Unknown paths get 404.
    Reply Answer(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query);

    // An id that the service confirms from now on.
    void AddKnownId(const std::string& id);
    std::vector<std::string> IssuedIds() const;
    std::vector<Link> Links() const;

private:
    mutable std::mutex m_lock;
    std::set<std::string> m_known;
    std::vector<std::string> m_issued;
    std::vector<Link> m_links;
};

} // namespace Demo
} // namespace Korvel
