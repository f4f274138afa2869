#pragma once

// Two loopback servers for tests of the redirect rule: an HTTPS one with a
// test CA (trusted through CURL_CA_BUNDLE while the object lives) and a plain
// HTTP one. Each case names where a transfer starts and where the first
// answer sends it.
//
//   RedirectServers servers;
//   for (const RedirectCase& c : RedirectCases()) {
//       SCOPED_TRACE(c.name);
//       const std::string url = servers.Serve(c, "/config.ini", Answer::Body("..."));
//       ...the transfer from url...
//       EXPECT_EQ(servers.Reached(c, "/config.ini"), c.followed);
//   }

#include "support/TestCa.h"
#include "support/TestServer.h"

#include <string>
#include <vector>

namespace Korvel {
namespace Test {

struct RedirectCase {
    const char* name;
    bool startsSecure;
    bool endsSecure;
    // A transfer that starts on https is never redirected to http.
    bool followed;
};

// https to http (refused), https to https, http to https, http to http.
const std::vector<RedirectCase>& RedirectCases();

class RedirectServers {
public:
    RedirectServers();

    // Serves the answer at the path (under a folder of the case's own) on the
    // server where the case ends, and a 302 to it on the server where it
    // starts; returns the URL where the transfer starts.
    std::string Serve(const RedirectCase& c, const std::string& path, Answer answer);
    // True when a request for the served path reached the server where the case ends.
    bool Reached(const RedirectCase& c, const std::string& path) const;

    TestServer& Secure() { return m_secure; }
    TestServer& Plain() { return m_plain; }

private:
    TestCa m_ca;
    ScopedCaBundle m_trust{m_ca};
    TestServer m_secure{m_ca};
    TestServer m_plain;
};

} // namespace Test
} // namespace Korvel
