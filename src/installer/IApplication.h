#pragma once

#include <memory>

namespace Korvel {

// The platform's application object: runs the whole installer.
class IApplication {
public:
    virtual ~IApplication() = default;
    // Returns the process exit code.
    virtual int Run() = 0;
    // Ends the run as a confirmed close of the window does. Main thread, while Run runs.
    virtual void RequestExit() = 0;

    static std::unique_ptr<IApplication> CreateInstance(int argc, char** argv);
};

} // namespace Korvel
