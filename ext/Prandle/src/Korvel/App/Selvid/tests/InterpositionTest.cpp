// A program that, like the installer, has a class Korvel::Curl::CurlEasy of
// its own and exports every symbol: the library must still use its own.

#include "Korvel/App/Selvid/SelvidUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace Korvel {
namespace Curl {

// Same mangled constructor and destructor names as the library's class.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();

private:
    void* m_impl = nullptr;
};

} // namespace Curl
} // namespace Korvel

namespace {
std::atomic<int> g_programClassUsed{0};
}

Korvel::Curl::CurlEasy::CurlEasy()
{
    ++g_programClassUsed;
}

Korvel::Curl::CurlEasy::~CurlEasy()
{
    ++g_programClassUsed;
}

namespace Korvel {
namespace App {
namespace {

TEST(SelvidInterpositionTest, LibraryUsesItsOwnCurlEasy)
{
    // Nothing listens on port 1 of the loopback address: the request fails
    // at once, after the library has built and released its transfer.
    ::setenv("KORVEL_SELVID_BASE_URL", "https://127.0.0.1:1/api/v1/uid", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    RequestBudget budget = std::chrono::milliseconds(5000);
    EXPECT_EQ(requestSelvid(budget), "");
    EXPECT_EQ(g_programClassUsed.load(), 0);

    // The program's own class still works for the program.
    {
        Curl::CurlEasy mine;
    }
    EXPECT_EQ(g_programClassUsed.load(), 2);
}

} // namespace
} // namespace App
} // namespace Korvel
