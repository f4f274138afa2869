#include "Vek/Networking/RedirectRule.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Networking {
namespace {

TEST(RedirectProtocolsTest, OnlyAPlainHttpStartMayBeSentToHttp)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://host/a", "https"},
        {"HTTPS://host/a", "https"},
        {"http://host/a", "http,https"},
        {"Http://host/a", "http,https"},
        // No scheme (libcurl would guess one), another scheme, no URL: held to https.
        {"host/a", "https"},
        {"ftp://host/a", "https"},
        {" http://host/a", "https"},
        {"", "https"},
    };
    for (const auto& [url, protocols] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(RedirectProtocolsFor(url), protocols);
    }
}

} // namespace
} // namespace Networking
} // namespace Korvel
