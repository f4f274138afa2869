#include "installer/ToolkitEnvironment.h"

#include <QByteArray>
#include <QtGlobal>

namespace Korvel {

ToolkitEnvironment::ToolkitEnvironment(const std::string& platform, const boost::filesystem::path& runtimeFallback)
{
    // Qt tries its platforms in turn, and one whose display does not answer
    // can hang it or abort it: it gets only the one that answered.
    if (!platform.empty()) {
        Replace("QT_QPA_PLATFORM", platform);
    }
    // Qt looks into the runtime folder while it starts, and without one it
    // makes $TMPDIR/runtime-<user>, which nothing removes.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        Replace("XDG_RUNTIME_DIR", runtimeFallback.string());
    }
}

ToolkitEnvironment::~ToolkitEnvironment()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            qputenv(it->first, QByteArray::fromStdString(*it->second));
        } else {
            qunsetenv(it->first);
        }
    }
}

// Qt's own calls: they hold the lock under which Qt's threads read the environment.
void ToolkitEnvironment::Replace(const char* name, const std::string& value)
{
    std::optional<std::string> earlier;
    if (qEnvironmentVariableIsSet(name)) {
        earlier = qgetenv(name).toStdString();
    }
    m_saved.emplace_back(name, std::move(earlier));
    qputenv(name, QByteArray::fromStdString(value));
}

} // namespace Korvel
