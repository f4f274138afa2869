// The products' configuration files: <configuration home>/korvel/products/<id>/<file>.
// The folders below the user's configuration home belong to this installer; a
// configuration names the product and the file, so nothing it says can put a
// file beside the desktop's own settings (environment.d, autostart, ...).
#include "utils/Utils.h"

#include "Vek/OS/UniqueFd.h"
#include "Vek/OS/UserFolders.h"
#include "utils/UserFiles.h"
#include "utils/linux/OwnFolder.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
    boost::system::error_code error;
    fs::create_directories(configHome, error);
    UniqueFd folder(::open(configHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& name : folderPath.lexically_relative(configHome)) {
        if (folder.get() < 0) {
            break;
        }
        folder = OpenOwnFolder(folder.get(), name.string());
    }
    if (folder.get() < 0) {
        LOG(INFO) << "Cannot open the folder " << folderPath << ": " << std::strerror(errno);
        return false;
    }
    const UniqueFd file(::openat(folder.get(), fileName.c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (file.get() < 0 || !OwnedBySelf(file.get(), S_IFREG)) {
        LOG(INFO) << "Cannot open " << folderPath / fileName << ": "
                  << (file.get() < 0 ? std::strerror(errno) : "not a file of this user");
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
