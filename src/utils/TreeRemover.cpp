#include "utils/TreeRemover.h"

#include "Vek/OS/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

// Each level of the walk holds two descriptors; a deeper tree is left as it
// is rather than running out of them. The installer's own folders are flat.
constexpr int kMaxDepth = 128;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

UniqueFd OpenFolderAt(int parentFd, const char* name)
{
    return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open folder, read through a descriptor of its own so the
// caller's descriptor keeps its position. False when it cannot be listed.
bool ReadEntryNames(int folderFd, std::vector<std::string>& names)
{
    UniqueFd own = OpenFolderAt(folderFd, ".");
    if (!own) {
        return false;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.get()));
    if (!dir) {
        return false;
    }
    own.release(); // the DIR owns it now
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    return errno == 0;
}

bool UnlinkAt(int parentFd, const char* name, int flags)
{
    return ::unlinkat(parentFd, name, flags) == 0 || errno == ENOENT;
}

bool RemoveContents(int folderFd, dev_t device, int depth);

// Removes one entry of an open folder. device: the file system of the tree,
// or nullptr for the top entry, which sets it.
bool RemoveEntry(int parentFd, const char* name, const dev_t* device, int depth)
{
    const UniqueFd folder = OpenFolderAt(parentFd, name);
    if (!folder) {
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP) {
            // A file, a link, or a folder that was swapped for one: only the entry itself goes.
            return UnlinkAt(parentFd, name, 0);
        }
        return error == ENOENT;
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || (device != nullptr && info.st_dev != *device) || depth >= kMaxDepth) {
        return false;
    }
    RemoveContents(folder.get(), info.st_dev, depth + 1);
    return UnlinkAt(parentFd, name, AT_REMOVEDIR);
}

bool RemoveContents(int folderFd, dev_t device, int depth)
{
    std::vector<std::string> names;
    bool removedAll = ReadEntryNames(folderFd, names);
    for (const std::string& name : names) {
        removedAll = RemoveEntry(folderFd, name.c_str(), &device, depth) && removedAll;
    }
    return removedAll;
}

} // namespace

bool RemoveTreeAt(int parentFd, const std::string& name)
{
    return RemoveEntry(parentFd, name.c_str(), nullptr, 0);
}

bool RemoveFolderContents(int folderFd)
{
    struct stat info {};
    if (::fstat(folderFd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    return RemoveContents(folderFd, info.st_dev, 0);
}

} // namespace Util
} // namespace Korvel
