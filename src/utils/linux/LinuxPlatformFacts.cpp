// The Linux side of the platform facts: the running executable, the resource
// folder, Rosetta, free space, commands, the attached images and the named lock.
#include "utils/UserFiles.h"
#include "utils/Utils.h"
#include "utils/linux/LoopVolumes.h"
#include "utils/linux/Mutex.h"
#include "utils/linux/SearchPath.h"
#include "utils/linux/SystemReadings.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

// This process's environment, with the PATH that children get.
boost::process::environment ChildEnvironment()
{
    boost::process::environment environment = boost::this_process::environment();
    environment.set("PATH", ChildSearchPath());
    return environment;
}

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
    const std::string lockName = name != nullptr ? name : "";
    std::vector<Mutex::LockFile> files;
    for (const auto& [file, folder] : {std::pair(UserFile::InstanceLock, Mutex::Folder::Own),
                                       std::pair(UserFile::RuntimeInstanceLock, Mutex::Folder::Session)}) {
        fs::path path = UserFilePath(file, lockName);
        if (!path.empty()) {
            files.push_back({std::move(path), folder});
        }
    }
    return std::make_unique<Mutex>(std::move(files));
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
    // The shell finds the command's programs in the absolute folders of PATH only.
    const boost::process::environment environment = ChildEnvironment();
    std::string output;
    try {
        boost::process::ipstream stream;
        boost::process::child child(boost::process::exe = "/bin/sh", boost::process::args = {"-c", commandLine},
                                    boost::process::std_in<boost::process::null, boost::process::std_out> stream,
                                    environment);
        char buffer[kPipeChunk];
        while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
            output.append(buffer, static_cast<std::size_t>(stream.gcount()));
        }
        child.wait();
    } catch (const std::exception& error) {
        LOG(INFO) << "Cannot run a command: " << error.what();
    }
    return output;
}

VolumesInfo GetVolumesInfo()
{
    return ParseVolumesInfo(Linux::RenderLoopVolumes("/"));
}

void OpenFileImpl(const fs::path& path)
{
    // Started directly, so the path is one argument that no shell reads; the
    // opener and whatever it starts come from absolute folders of PATH only.
    const fs::path opener = FindInAbsoluteSearchPath("xdg-open");
    if (opener.empty()) {
        return;
    }
    std::error_code error;
    boost::process::child child(opener, path.string(), ChildEnvironment(), error);
    if (!error) {
        child.wait(error);
    }
}

} // namespace Util
} // namespace Korvel
