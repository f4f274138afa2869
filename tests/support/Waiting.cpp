/*
 * Polls on the calling thread and measures the timeout on the steady clock, which changes of the
 * system time don't move.
 */
#include "support/Waiting.h"

#include <thread>

namespace Korvel {
namespace Test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds pause)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            // One last check, as the condition may have come true during the final pause.
            return condition();
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

} // namespace Test
} // namespace Korvel
