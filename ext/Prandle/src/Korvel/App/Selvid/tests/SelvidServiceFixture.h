#pragma once

// A local HTTPS Selvid service for the library's tests: a loopback server
// with a test CA that the library is pointed at and trusts, no system proxy,
// and a record of what the library reported to the crash reporter.

#include "Korvel/App/Selvid/SelvidUtils.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace App {

// The crash reports made since the watch was made, as "type: message".
class ReportWatch {
public:
    ReportWatch();
    std::vector<std::string> Reports() const;

private:
    std::string m_marker;
};

class SelvidServiceFixture : public ::testing::Test {
protected:
    static constexpr const char* kBase = "/api/v1/uid";

    static Korvel::Test::Answer Json(const std::string& body)
    {
        return Korvel::Test::Answer::Body(body, "application/json");
    }
    static std::string Path(const std::string& tail) { return kBase + tail; }

    Korvel::Test::TestCa m_ca;
    Korvel::Test::ScopedCaBundle m_trust{m_ca};
    Korvel::Test::TestServer m_server{m_ca};
    Korvel::Test::ScopedEnvironment m_base{"KORVEL_SELVID_BASE_URL", m_server.Url(kBase)};
    Korvel::Test::NoProxyEnvironment m_noProxy;
    ReportWatch m_reports;
    RequestBudget m_budget = std::chrono::milliseconds(5000);
};

} // namespace App
} // namespace Korvel
