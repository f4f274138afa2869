#include "splash/SplashApplication.h"

#include <glog/logging.h>

#include <exception>
#include <typeinfo>

namespace Korvel {

SplashApplication::SplashApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The window never closes by itself; the loop ends only through Close.
    setQuitOnLastWindowClosed(false);
}

SplashApplication::~SplashApplication() = default;

bool SplashApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleFailure(typeid(e).name(), e.what());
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
