/*
 * Formats numbers in stack buffers and passes all output through one loop over write(2), which
 * resumes after interruptions and partial writes.
 */
#include "Vek/CrashHandler/SignalSafeWrite.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Korvel {
namespace CrashHandler {

void WriteBytes(int fd, const char* data, size_t size)
{
    if (fd < 0) {
        return;
    }
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero stops too, since retrying without progress could loop forever.
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void WriteText(int fd, const char* text)
{
    WriteBytes(fd, text, std::strlen(text));
}

void WriteDecimal(int fd, uint64_t value)
{
    // Twenty digits hold the largest uint64_t. Filling runs from the end: 407 puts 7 at index 19
    // and 4 at 17, so output starts at 20 - 3.
    char digits[20];
    size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    WriteBytes(fd, digits + sizeof digits - count, count);
}

void WriteHex(int fd, uintptr_t value)
{
    char digits[2 + 2 * sizeof value];
    size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // Still filling backwards, so the x goes in before the 0.
    digits[sizeof digits - 1 - count++] = 'x';
    digits[sizeof digits - 1 - count++] = '0';
    WriteBytes(fd, digits + sizeof digits - count, count);
}

} // namespace CrashHandler
} // namespace Korvel
