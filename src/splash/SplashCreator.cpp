#include "splash/ISplash.h"
#include "splash/QtSplash.h"
#include "splash/SplashApplication.h"

namespace Korvel {

std::unique_ptr<ISplash> CreateSplash(ISplashEventObserver& observer)
{
    // The window needs a QApplication; one that the program made is used
    // as it is and left to its owner.
    SplashApplication::EnsureCreated();
    return std::make_unique<QtSplash>(observer);
}

} // namespace Korvel
