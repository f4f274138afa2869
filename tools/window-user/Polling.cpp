/*
 * Repeats a question until it is answered with yes or the time is up, blocking the calling thread
 * meanwhile.
 */
#include "Polling.h"

#include <thread>

namespace Korvel {
namespace Driver {

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds pause)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Asked before the clock is read, so even a zero limit gets one answer.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

} // namespace Driver
} // namespace Korvel
