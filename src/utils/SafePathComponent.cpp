/*
 * Refuses names that would leave their folder, lead deeper or be cut at NUL.
 */
#include "utils/Utils.h"

namespace Korvel {
namespace Util {

bool IsSafePathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace Util
} // namespace Korvel
