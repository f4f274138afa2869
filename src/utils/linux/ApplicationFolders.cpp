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
    const std::string root = Environment("KORVEL_INSTALL_ROOT");
    return root.empty() ? boost::filesystem::path("/opt") : boost::filesystem::path(root);
}

boost::filesystem::path GetProductConfigFolder(const std::string& productId)
{
    if (!IsSafePathComponent(productId)) {
        return {};
    }
    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
    const boost::filesystem::path configHome = Environment("XDG_CONFIG_HOME");
    if (configHome.is_absolute()) {
        return configHome / productId;
    }
    const std::string home = Environment("HOME");
    if (home.empty()) {
        return {};
    }
    return boost::filesystem::path(home) / ".config" / productId;
}

} // namespace Util
} // namespace Korvel
