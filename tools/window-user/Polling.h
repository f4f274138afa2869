#pragma once

// Waiting for what the window or the installer does, by asking again.

#include <chrono>
#include <functional>

namespace Korvel {
namespace Driver {

// Asks `condition` every `pause` until it holds or `limit` has passed; gives
// its last answer.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause);

} // namespace Driver
} // namespace Korvel
