#pragma once

// The process's umask for the life of a test:
//
//   Korvel::Test::ScopedUmask groupWritable(002); // as many desktop users have it
//
// The umask is process-wide, and children started meanwhile inherit it.

#include <sys/types.h>

namespace Korvel {
namespace Test {

// Sets the umask and puts the old one back at the end.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

} // namespace Test
} // namespace Korvel
