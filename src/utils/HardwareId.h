#pragma once

#include <string>

namespace Korvel {
namespace Util {

// The machine's hardware id: a name-based UUID text of 36 lowercase characters,
// the same on every run. Never fails.
std::string GetHashedHuid();

} // namespace Util
} // namespace Korvel
