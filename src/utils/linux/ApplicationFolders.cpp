#include "utils/Utils.h"

namespace Korvel {
namespace Util {

boost::filesystem::path GetApplicationsFolder()
{
    // A relative root would make the started programs' paths relative to
    // whatever the current folder is.
    const boost::filesystem::path root = EnvironmentValue("KORVEL_INSTALL_ROOT");
    return root.is_absolute() ? root : boost::filesystem::path("/opt");
}

} // namespace Util
} // namespace Korvel
