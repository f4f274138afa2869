#include "splash/ISplash.h"
#include "splash/QtSplash.h"
#include "splash/SplashApplication.h"

#include <glog/logging.h>

#include <QApplication>

namespace Korvel {

namespace {

// The window needs a QApplication. When the program has none, one is made
// here and kept for the rest of the process, with the arguments that Qt
// requires to outlive it; it is deliberately never destroyed, because Qt's
// own globals may already be gone when static objects are torn down.
void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            LOG(ERROR) << "The window needs a QApplication, but the program made another application object";
        }
        return;
    }
    static int argc = 1;
    static char programName[] = "installer";
    static char* argv[] = {programName, nullptr};
    new SplashApplication(argc, argv);
}

} // namespace

std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer)
{
    EnsureApplication();
    return std::make_unique<QtSplash>(observer);
}

} // namespace Korvel
