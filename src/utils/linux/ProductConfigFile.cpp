// The products' configuration files: <configuration home>/korvel/products/<id>/<file>.
// The folders below the user's configuration home belong to this installer; a
// configuration names the product and the file, so nothing it says can put a
// file beside the desktop's own settings (environment.d, autostart, ...).
#include "utils/Utils.h"

#include "Vek/OS/UniqueFd.h"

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

const char* const kInstallerFolder = "korvel";
const char* const kProductsFolder = "products";

// The user's configuration home by the XDG rule; empty when none is known.
fs::path ConfigHome()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const fs::path configHome = EnvironmentValue("XDG_CONFIG_HOME");
    if (configHome.is_absolute()) {
        return configHome;
    }
    const std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        return {};
    }
    return fs::path(home) / ".config";
}

// True when the descriptor is of that type and owned by this user.
bool OwnedBySelf(int fd, mode_t type)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

// Opens (making it, 0700, when missing) the folder `name` inside `parent`,
// never through a symbolic link; -1 on failure.
UniqueFd OpenOwnFolder(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return UniqueFd(-1);
    }
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0 && !OwnedBySelf(folder.get(), S_IFDIR)) {
        errno = EPERM;
        return UniqueFd(-1);
    }
    return folder;
}

} // namespace

fs::path GetProductConfigFolder(const std::string& productId)
{
    const fs::path configHome = ConfigHome();
    if (!IsSafePathComponent(productId) || configHome.empty()) {
        return {};
    }
    return configHome / kInstallerFolder / kProductsFolder / productId;
}

bool AppendToProductConfigFile(const std::string& productId, const std::string& fileName, const std::string& text)
{
    const fs::path configHome = ConfigHome();
    if (!IsSafePathComponent(productId) || !IsSafePathComponent(fileName) || configHome.empty()) {
        return false;
    }
    // The configuration home itself is the user's own choice, links included.
    boost::system::error_code error;
    fs::create_directories(configHome, error);
    UniqueFd folder(::open(configHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& name : {std::string(kInstallerFolder), std::string(kProductsFolder), productId}) {
        if (folder.get() < 0) {
            break;
        }
        folder = OpenOwnFolder(folder.get(), name);
    }
    if (folder.get() < 0) {
        LOG(INFO) << "Cannot open the folder " << configHome / kInstallerFolder / kProductsFolder / productId << ": "
                  << std::strerror(errno);
        return false;
    }
    const UniqueFd file(::openat(folder.get(), fileName.c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (file.get() < 0 || !OwnedBySelf(file.get(), S_IFREG)) {
        LOG(INFO) << "Cannot open " << GetProductConfigFolder(productId) / fileName << ": "
                  << (file.get() < 0 ? std::strerror(errno) : "not a file of this user");
        return false;
    }
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            LOG(INFO) << "Cannot write " << GetProductConfigFolder(productId) / fileName << ": "
                      << std::strerror(errno);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace Util
} // namespace Korvel
