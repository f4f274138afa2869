#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel {
namespace CrashHandler {

// Output for code that runs in a signal handler: write(2) only, no locks, no
// allocation, no stdio. Errors are ignored; there is nobody left to tell.
void WriteBytes(int fd, const char* data, size_t size);
void WriteText(int fd, const char* text);
void WriteDecimal(int fd, uint64_t value);
void WriteHex(int fd, uintptr_t value);

} // namespace CrashHandler
} // namespace Korvel
