#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace Korvel {

// The application object that the window creates when the program has none.
// Qt cannot carry an exception through its event loop, so an exception that
// leaves an event handler is caught here and handed to the failure handler,
// which ends the loop in order.
class SplashApplication : public QApplication {
    Q_OBJECT

public:
    // typeName is null when the failure was no std::exception.
    using FailureHandler = std::function<void(const char* typeName, const std::string& what)>;

    SplashApplication(int& argc, char** argv);
    ~SplashApplication() override;

    // Makes a SplashApplication unless the program already has an
    // application object; one made here lives as long as the process.
    static void EnsureCreated();

    bool notify(QObject* receiver, QEvent* event) override;

    // The handler of the window that runs the loop; an empty one restores the
    // default (log and stop the loop).
    void SetFailureHandler(FailureHandler handler);

private:
    void HandleFailure(const char* typeName, const std::string& what);

    FailureHandler m_failureHandler;
};

} // namespace Korvel
