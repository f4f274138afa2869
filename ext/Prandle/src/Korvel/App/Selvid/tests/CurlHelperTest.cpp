#include "Korvel/App/Selvid/CurlHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Korvel {
namespace Curl {
namespace {

std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

TEST(CurlEasyTest, SetChainsOnTheSameObject)
{
    CurlEasy easy;
    EXPECT_EQ(&easy.set(CURLOPT_NOSIGNAL, 1L).set(CURLOPT_URL, "https://127.0.0.1/").set(Header("A: b")), &easy);
}

TEST(CurlEasyTest, RefusedOptionNamesLibcurlsReason)
{
    CurlEasy easy;
    const std::string prefix = "cURL set option failed: ";
    EXPECT_EQ(failureText([&] { easy.set(CURLOPT_MAXREDIRS, -2L); }),
              prefix + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    EXPECT_EQ(failureText([&] { easy.set(CURLOPT_PROTOCOLS_STR, "no-such-protocol"); }),
              prefix + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CurlEasyTest, FailedTransferNamesLibcurlsReason)
{
    CurlEasy easy;
    easy.set(CURLOPT_URL, "ftp://127.0.0.1/").set(CURLOPT_PROTOCOLS_STR, "http,https");
    EXPECT_EQ(failureText([&] { easy.perform(); }),
              std::string("cURL perform failed: ") + curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST(CurlEasyTest, MovedFromObjectHoldsNoTransfer)
{
    CurlEasy first;
    CurlEasy second(std::move(first));
    EXPECT_NO_THROW(second.set(CURLOPT_NOSIGNAL, 1L));
    EXPECT_THROW(first.set(CURLOPT_NOSIGNAL, 1L), std::runtime_error);

    CurlEasy third;
    third = std::move(second);
    EXPECT_NO_THROW(third.set(CURLOPT_NOSIGNAL, 1L));
    EXPECT_THROW(second.set(CURLOPT_NOSIGNAL, 1L), std::runtime_error);
}

TEST(CurlEasyTest, HeaderListSurvivesMovesUntilTheTransferTakesIt)
{
    Header header("Accept: application/json");
    header.add("X-One: 1").add("X-Two: 2");
    Header moved(std::move(header));
    Header assigned;
    assigned = std::move(moved);
    CurlEasy easy;
    easy.set(std::move(assigned)).set(Header("X-Other: 3"));
    SUCCEED();
}

TEST(CurlGlobalStateGuardTest, BracketsLibcurlsGlobalState)
{
    CurlGlobalStateGuard guard;
    CurlEasy easy;
    SUCCEED();
}

} // namespace
} // namespace Curl
} // namespace Korvel
