#include "utils/Utils.h"

#include <unistd.h>

namespace Korvel {
namespace Util {

boost::filesystem::path GetApplicationsFolder()
{
    return GetApplicationsFolder(::getuid(), ::geteuid());
}

boost::filesystem::path GetApplicationsFolder(uid_t realUserId, uid_t effectiveUserId)
{
    const boost::filesystem::path optFolder("/opt");
    // Only root's own choice counts: anyone else's would send the installer
    // to start programs from a folder that install.sh never wrote.
    if (realUserId != 0 || effectiveUserId != 0 || !EnvironmentValue("PKEXEC_UID").empty()) {
        return optFolder;
    }
    // A relative root would make the started programs' paths relative to
    // whatever the current folder is.
    const boost::filesystem::path root = EnvironmentValue("KORVEL_INSTALL_ROOT");
    return root.is_absolute() ? root : optFolder;
}

} // namespace Util
} // namespace Korvel
