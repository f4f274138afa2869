#pragma once

// The one set of options for the virtual X displays that the window user
// drives: the whole-program tests' display and the demo's headless run.

#include <string>
#include <vector>

namespace Korvel {
namespace Driver {

// Xvfb's options after the display number (or -displayfd): the screen, no
// TCP, no reset between clients, no key repeat.
std::vector<std::string> XvfbOptions();

} // namespace Driver
} // namespace Korvel
