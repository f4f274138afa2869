#include "utils/Utils.h"

#include <cstdlib>

namespace Korvel {
namespace Util {
namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

boost::filesystem::path GetApplicationsFolder()
{
    // A relative root would make the started programs' paths relative to
    // whatever the current folder is.
    const boost::filesystem::path root = Environment("KORVEL_INSTALL_ROOT");
    return root.is_absolute() ? root : boost::filesystem::path("/opt");
}

} // namespace Util
} // namespace Korvel
