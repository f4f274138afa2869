#pragma once

#include <memory>
#include <thread>

namespace Korvel {

// The facade over the installer's state machine and its logic thread.
class InstallerLogic {
public:
    enum State : int {
        Configuring = 0,
        StartRequested = 1,
        Working = 2,
        Reserved3 = 3,
        ReadyRequested = 4,
        Exiting = 5,
    };

    class Impl;

    InstallerLogic(int argc, char** argv);
    ~InstallerLogic();
    InstallerLogic(const InstallerLogic&) = delete;
    InstallerLogic& operator=(const InstallerLogic&) = delete;

    // Runs the logic thread and the window's loop; true when an exception left them.
    bool Start();
    // Ends the run as a confirmed close of the window does (a termination
    // signal). Any thread.
    void RequestExit();

private:
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;
};

} // namespace Korvel
