// The Linux side of the platform facts: the running executable, the resource
// folder, Rosetta, free space, commands, the attached images and the named lock.
#include "utils/Utils.h"
#include "utils/linux/LoopVolumes.h"
#include "utils/linux/Mutex.h"
#include "utils/linux/SystemReadings.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/child.hpp>
#include <boost/process/search_path.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

#if defined(__x86_64__)
constexpr bool kBuiltForX86_64 = true;
#else
constexpr bool kBuiltForX86_64 = false;
#endif

constexpr std::size_t kPipeChunk = 127;

struct PipeCloser {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

} // namespace

bool isRunningOnRosetta()
{
    struct utsname system {};
    if (::uname(&system) != 0) {
        return false;
    }
    return Linux::IsTranslatedProcess(system.machine, kBuiltForX86_64);
}

std::string GetExecutablePath()
{
    boost::system::error_code error;
    const std::string path = fs::read_symlink("/proc/self/exe", error).string();
    LOG(INFO) << "_NSGetExecutablePath result: \"" << path << "\"";
    return path;
}

// Linux has no application bundle object: the resources sit beside the
// executable's folder (installer.app/Contents/MacOS/../Resources).
fs::path GetResourcesPath()
{
    return fs::path(GetExecutablePath()).parent_path() / ".." / "Resources";
}

std::unique_ptr<ILockableSync> CreateMutexInstance(const char* name)
{
    return std::make_unique<Mutex>(name != nullptr ? name : "", Mutex::DefaultLockFolder());
}

std::uint64_t GetDiscSpaceAvailableBytes(const fs::path& path)
{
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    // A folder that is not made yet (an installation folder before the first
    // installation) will be made on the volume of its nearest existing parent:
    // that one is measured. Only a missing path climbs; any other failure is
    // one.
    fs::path measured = path;
    struct statvfs fileSystem {};
    int result;
    while ((result = ::statvfs(measured.c_str(), &fileSystem)) != 0 && errno == ENOENT && measured.has_parent_path()) {
        measured = measured.parent_path();
    }
    if (result != 0) {
        LOG(INFO) << "NSFileManager evaluating attributesOfFileSystemForPath failed";
    } else {
        if (measured != path) {
            LOG(INFO) << "Path " << path << " does not exist yet; measured at " << measured;
        }
        // f_bavail: what an unprivileged user may still write.
        available = static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
    }
    LOG(INFO) << "Path \"" << path << "\" has " << available << " bytes available";
    return available;
}

std::string LaunchCommandWithStdout(const std::string& commandLine)
{
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(commandLine.c_str(), "r"));
    if (!pipe) {
        return {};
    }
    std::string output;
    char buffer[kPipeChunk];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        output.append(buffer, count);
    }
    return output;
}

VolumesInfo GetVolumesInfo()
{
    return ParseVolumesInfo(Linux::RenderLoopVolumes("/"));
}

void OpenFileImpl(const fs::path& path)
{
    // Started directly, so the path is one argument that no shell reads.
    const fs::path opener = boost::process::search_path("xdg-open");
    if (opener.empty()) {
        return;
    }
    std::error_code error;
    boost::process::child child(opener, path.string(), error);
    if (!error) {
        child.wait(error);
    }
}

} // namespace Util
} // namespace Korvel
