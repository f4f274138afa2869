// The products' configuration files: <configuration home>/korvel/products/<id>/<file>.
// The folders below the user's configuration home belong to this installer; a
// configuration names the product and the file, so nothing it says can put a
// file beside the desktop's own settings (environment.d, autostart, ...).
#include "utils/Utils.h"

#include "Vek/OS/OwnFolder.h"
#include "Vek/OS/UniqueFd.h"
#include "Vek/OS/UserFolders.h"
#include "utils/UserFiles.h"

#include <boost/filesystem/path.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

} // namespace

fs::path GetProductConfigFolder(const std::string& productId)
{
    return UserFilePath(UserFile::ProductConfigFolder, productId);
}

bool AppendToProductConfigFile(const std::string& productId, const std::string& fileName, const std::string& text)
{
    const fs::path configHome = GetUserConfigFolder();
    const fs::path folderPath = GetProductConfigFolder(productId);
    if (folderPath.empty() || !IsSafePathComponent(fileName)) {
        if (configHome.empty()) {
            LOG(INFO) << "No configuration folder (HOME and XDG_CONFIG_HOME unset or not absolute): the parameters "
                      << "of " << productId << " are not written";
        }
        return false;
    }
    // The configuration home itself is the user's own choice, links included.
    const UniqueFd folder = OpenOwnFolder(configHome, folderPath.lexically_relative(configHome));
    if (!folder) {
        LOG(INFO) << "Cannot open the folder " << folderPath << ": " << std::strerror(errno);
        return false;
    }
    const UniqueFd file = OpenOwnFile(folder.get(), fileName, O_WRONLY | O_APPEND);
    if (!file) {
        LOG(INFO) << "Cannot open " << folderPath / fileName << ": "
                  << (errno == EPERM ? "not a file of this user" : std::strerror(errno));
        return false;
    }
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            LOG(INFO) << "Cannot write " << folderPath / fileName << ": " << std::strerror(errno);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace Util
} // namespace Korvel
