#pragma once

// Waiting in tests for what another thread or process does.
//
//   ASSERT_TRUE(Korvel::Test::WaitUntil([&] { return fs::exists(marker); }));           // up to a minute
//   EXPECT_TRUE(Korvel::Test::WaitUntil([&] { return Gone(pid); }, std::chrono::seconds(10)));

#include <chrono>
#include <functional>

namespace Korvel {
namespace Test {

// Polls the condition, with the pause between two checks, until it holds or
// the time is over; gives its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60),
               std::chrono::milliseconds pause = std::chrono::milliseconds(20));

} // namespace Test
} // namespace Korvel
