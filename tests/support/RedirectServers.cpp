/*
 * Lists the four pairings of http and https and, for each, puts a redirect on one server and the
 * answer on the other or the same one.
 */
#include "support/RedirectServers.h"

namespace Korvel {
namespace Test {
namespace {

// For HttpToHttps, "/config.ini" becomes "/HttpToHttps/config.ini", so cases sharing a server do
// not see each other's requests.
std::string TargetPath(const RedirectCase& c, const std::string& path)
{
    return "/" + std::string(c.name) + path;
}

} // namespace

const std::vector<RedirectCase>& RedirectCases()
{
    static const std::vector<RedirectCase> cases = {
        {"HttpsToHttp", true, false, false},
        {"HttpsToHttps", true, true, true},
        {"HttpToHttps", false, true, true},
        {"HttpToHttp", false, false, true},
    };
    return cases;
}

RedirectServers::RedirectServers() = default;

std::string RedirectServers::Serve(const RedirectCase& c, const std::string& path, Answer answer)
{
    TestServer& start = c.startsSecure ? m_secure : m_plain;
    TestServer& end = c.endsSecure ? m_secure : m_plain;
    const std::string target = TargetPath(c, path);
    end.Set(target, std::move(answer));
    // The "/from" prefix keeps the redirect apart from the answer when both are on one server, as
    // in HttpsToHttps.
    start.Set("/from" + target, Answer::Redirect(end.Url(target)));
    return start.Url("/from" + target);
}

bool RedirectServers::Reached(const RedirectCase& c, const std::string& path) const
{
    const TestServer& end = c.endsSecure ? m_secure : m_plain;
    return !end.RequestsTo(TargetPath(c, path)).empty();
}

} // namespace Test
} // namespace Korvel
