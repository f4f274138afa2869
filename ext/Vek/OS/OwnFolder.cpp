#include "Vek/OS/OwnFolder.h"

#include "Vek/OS/UserFolders.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

// One entry of its folder: "/", "." and ".." would reach elsewhere.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The path's names without "." and empty ones: "/h/./" and "/h" are one folder.
std::vector<std::string> Names(const fs::path& path)
{
    std::vector<std::string> names;
    for (const fs::path& name : path) {
        if (!name.empty() && name != ".") {
            names.push_back(name.string());
        }
    }
    return names;
}

bool IsHomeFolder(const fs::path& folder)
{
    const fs::path home = GetUserHomeFolder();
    return !home.empty() && Names(home) == Names(folder);
}

// Makes the folder and its missing parents, each 0700 as the XDG rules ask.
bool MakeUserFolders(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    // What would be made there could never be found through another HOME.
    if (IsHomeFolder(folder)) {
        errno = ENOENT;
        return false;
    }
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder || !MakeUserFolders(parent)) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The path without trailing separators, which would make the kernel follow a
// final link that O_NOFOLLOW must refuse.
std::string WithoutTrailingSeparators(const fs::path& path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace

UniqueFd OpenOwnFolder(int parent, const std::string& name)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return UniqueFd();
    }
    const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        return UniqueFd();
    }
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0) {
        return UniqueFd();
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        errno = EPERM;
        return UniqueFd();
    }
    // Through the descriptor: only this folder of this user's ever changes.
    // A folder made here is 0700 whatever the umask took; an older one loses
    // what the group and others had.
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = made ? S_IRWXU : (mode & S_IRWXU);
    if (mode != wanted && ::fchmod(folder.get(), wanted) != 0) {
        return UniqueFd();
    }
    return folder;
}

UniqueFd OpenOwnFolder(const fs::path& base, const fs::path& own)
{
    if (!base.is_absolute() || own.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (!MakeUserFolders(base)) {
        return UniqueFd();
    }
    UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& name : own) {
        if (!folder) {
            break;
        }
        folder = OpenOwnFolder(folder.get(), name.string());
    }
    return folder;
}

UniqueFd OpenPrivateFolder(const fs::path& folder)
{
    if (!folder.is_absolute()) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd opened(::open(WithoutTrailingSeparators(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!opened || ::fstat(opened.get(), &info) != 0) {
        return UniqueFd();
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return UniqueFd();
    }
    return opened;
}

UniqueFd OpenOwnFile(int folder, const std::string& name, int flags)
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd file(
        ::openat(folder, name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (file && !OwnedBySelf(file.get(), S_IFREG)) {
        errno = EPERM;
        return UniqueFd();
    }
    return file;
}

bool OwnedBySelf(int fd, mode_t type)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

} // namespace Util
} // namespace Korvel
