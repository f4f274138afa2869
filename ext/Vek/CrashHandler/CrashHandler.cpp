#include "Vek/CrashHandler/CrashHandler.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "Vek/CrashHandler/linux/FatalSignalHandler.h"

#include <boost/core/demangle.hpp>
#include <glog/logging.h>

#include <typeinfo>

namespace Korvel {
namespace Core {

// The client's identity is asked for once, here: a signal handler may not
// call back into the program, and the identity (the hardware id) is known
// before the handler is installed.
void SetupCommonCrashHandler(std::function<CrashHandler::ClientInfo()> clientInfo, bool echoReportsToStderr)
{
    std::string clientId;
    try {
        if (clientInfo) {
            clientId = clientInfo().id;
        }
    } catch (...) {
        // The callback must not fail; if it does, the reports carry no id.
    }

    auto& reporter = CrashHandler::CrashReporter::Instance();
    const bool inFolder = reporter.Prepare(clientId, echoReportsToStderr);
    CrashHandler::FatalSignalHandler::Install(reporter);
    LOG(INFO) << "Crash reports go to " << (inFolder ? reporter.Directory() : "standard error");
}

void RemoveCommonCrashHandler()
{
    CrashHandler::FatalSignalHandler::Uninstall();
    CrashHandler::CrashReporter::Instance().Release();
}

void TrackException(const std::string& type, const std::string& message)
{
    CrashHandler::CrashReporter::Instance().AddException(type, message);
}

std::string ExceptionTypeName(const std::exception& error)
{
    return boost::core::demangle(typeid(error).name());
}

void TrackException(const std::exception& error)
{
    try {
        TrackException(ExceptionTypeName(error), error.what());
    } catch (...) {
        // Out of memory for the texts: the failure being reported must not
        // turn into another one.
    }
}

} // namespace Core
} // namespace Korvel
