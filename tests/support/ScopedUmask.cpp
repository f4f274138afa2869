/*
 * Sets the umask and keeps the old one, which umask returns, for restoring.
 */
#include "support/ScopedUmask.h"

#include <sys/stat.h>

namespace Korvel {
namespace Test {

ScopedUmask::ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_previous);
}

} // namespace Test
} // namespace Korvel
