#pragma once

#include <boost/filesystem/path.hpp>

namespace Korvel {
namespace Util {

// The lock file inside a per-run temporary folder. The run that made the folder
// keeps an exclusive flock on it for its whole life, so that the cleanup of
// another run can tell a live installer's folder from a stale one.
class TempFolderMarker {
public:
    enum class Probe {
        Locked,      // this object now holds the lock: the folder may be removed
        HeldByOther, // a live run owns the folder
        Unusable,    // the folder cannot be entered or the marker not made
    };

    TempFolderMarker() = default;
    ~TempFolderMarker();
    TempFolderMarker(const TempFolderMarker&) = delete;
    TempFolderMarker& operator=(const TempFolderMarker&) = delete;

    // Makes and locks the marker of a folder that this process has just created.
    // False when another run's cleanup took the folder meanwhile (draw another
    // name then); throws boost::filesystem::filesystem_error on other failures.
    bool CreateAndLock(const boost::filesystem::path& folder);

    // Tries, without waiting, to lock the marker of a folder found in the
    // temporary folder, making the marker when it is missing.
    Probe TryLock(const boost::filesystem::path& folder);
    // The same for a folder opened by the caller.
    Probe TryLock(int folderFd);

    // True when this object holds the lock of that folder's marker.
    bool Owns(const boost::filesystem::path& folder) const;
    bool Owns(int folderFd) const;

    void Release();

    static const char* FileName();

private:
    int m_fd = -1;
};

} // namespace Util
} // namespace Korvel
