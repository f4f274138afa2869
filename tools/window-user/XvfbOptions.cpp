#include "XvfbOptions.h"

namespace Korvel {
namespace Driver {

std::vector<std::string> XvfbOptions()
{
    // -noreset: by default the server resets when its last client leaves,
    // and a client that connects meanwhile (the installer while xdotool
    // looks for its window) is refused. -r: no key repeat, so a key whose
    // release comes late on a loaded machine is still pressed once.
    return {"-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-r"};
}

} // namespace Driver
} // namespace Korvel
