#include "splash/SplashApplication.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <exception>

namespace Korvel {

SplashApplication::SplashApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The window never closes by itself; the loop ends only through Close.
    setQuitOnLastWindowClosed(false);
}

SplashApplication::~SplashApplication() = default;

void SplashApplication::EnsureCreated()
{
    if (instance() != nullptr) {
        if (qobject_cast<QApplication*>(instance()) == nullptr) {
            LOG(ERROR) << "The window needs a QApplication, but the program made another application object";
        }
        return;
    }
    // Qt keeps references to the arguments, so they live as long as the
    // process. The application is deliberately never destroyed: at static
    // teardown Qt's own globals may already be gone.
    static int argc = 1;
    static char programName[] = "installer";
    static char* argv[] = {programName, nullptr};
    new SplashApplication(argc, argv);
}

bool SplashApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleFailure(Core::ExceptionTypeName(e).c_str(), e.what());
    } catch (...) {
        HandleFailure(nullptr, std::string());
    }
    return false;
}

void SplashApplication::SetFailureHandler(FailureHandler handler)
{
    m_failureHandler = std::move(handler);
}

void SplashApplication::HandleFailure(const char* typeName, const std::string& what)
{
    if (m_failureHandler) {
        try {
            m_failureHandler(typeName, what);
            return;
        } catch (...) {
            LOG(ERROR) << "Window failure handler failed";
        }
    }
    LOG(ERROR) << "Window event loop failed: " << (typeName ? typeName : "unknown") << ": " << what;
    exit(1);
}

} // namespace Korvel
