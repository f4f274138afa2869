#include "installer/ToolkitStart.h"

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {

namespace {

// This user's name, as Qt resolves it; empty when the user has no entry.
std::string UserName()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return found->pw_name;
}

} // namespace

// The platform is set with Qt's own calls: they hold the lock under which
// Qt's threads read the environment. No runtime folder is set: during the
// start Qt's D-Bus thread may launch a session bus, which would keep that
// path after the per-run folder is gone, when anybody may make it again.
ToolkitStart::ToolkitStart(const std::string& platform)
{
    // Qt tries its platforms in turn, and one whose display does not answer
    // can hang it or abort it: it gets only the one that answered.
    if (!platform.empty()) {
        if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            m_userPlatform = qgetenv("QT_QPA_PLATFORM").toStdString();
        }
        m_platformSet = true;
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    }
    // Qt looks into the runtime folder while it starts, and without one it
    // makes its own, which nothing removes.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const boost::filesystem::path folder = FallbackRuntimeFolder();
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 && errno == ENOENT) {
            m_runtimeToRemove = folder;
        }
    }
}

ToolkitStart::~ToolkitStart()
{
    if (m_platformSet) {
        if (m_userPlatform) {
            qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*m_userPlatform));
        } else {
            qunsetenv("QT_QPA_PLATFORM");
        }
    }
    // Only an empty folder goes, and never through a link: one that another
    // program has begun to use stays.
    if (m_runtimeToRemove) {
        ::rmdir(m_runtimeToRemove->c_str());
    }
}

boost::filesystem::path ToolkitStart::FallbackRuntimeFolder()
{
    return QDir::tempPath().toStdString() + "/runtime-" + UserName();
}

} // namespace Korvel
