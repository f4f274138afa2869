#pragma once

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvel {

class IProcessExecutorObserver {
public:
    enum Mode : int {
        Install = 0,   // install a downloaded product; waited for, at most the time limit
        Reserved1 = 1, // treated like Install
        Launch = 2,    // start an installed product and leave it running
    };

    enum ProcessState : int {
        Undefined = -1,
        Success = 0,
        UnknownError = 1,
        InstallerPreparationCancelled = 2, // an installation that did not run: administrator rights refused
        InstallerRetryCancelled = 3,
        ProgramIsRunning = 4,
        ProductStartedOnUninstall = 5,
        InstallerError = 6,
        UninstallerError = 7,
        IncorrectPath = 8,
        AlternativeSuccess = 9,
    };

    virtual ~IProcessExecutorObserver() = default;
    // Called on the process's waiting thread once the child runs; a child
    // that cannot be created gets no start report, only its finish.
    virtual void OnProcessStarted(Mode /*mode*/, const std::string& /*name*/) {}
    // Called on the thread that calls DoMainThreadWork, as soon as the child
    // has ended (or was stopped, or could not be created).
    virtual void OnProcessFinished(Mode /*mode*/, const std::string& /*name*/, ProcessState /*state*/) {}
};

class IProcessExecutor {
public:
    // Stops every installation that still runs (SIGTERM, then SIGKILL) and
    // delivers its finish; one that runs with rights this process lacks
    // cannot be stopped: it is left to end or reach its own time limit.
    virtual ~IProcessExecutor() = default;
    virtual void Execute(IProcessExecutorObserver::Mode mode, const std::string& name,
                         const boost::filesystem::path& path, const std::vector<std::string>& args) = 0;
    virtual void DoMainThreadWork() = 0;
};

struct ProcessExecutorOptions {
    // How long an installation may run before it is stopped.
    std::chrono::seconds timeLimit{600};
    // Called on any thread whenever a finish report is queued, so the owner's
    // loop can wake up and call DoMainThreadWork.
    std::function<void()> workQueued;
    // The folder holding resources/scripts; empty means the bundle's resources
    // folder. Lets tests run scripts of their own.
    boost::filesystem::path resourcesPath;
};

std::unique_ptr<IProcessExecutor> GetProcessExecutor(IProcessExecutorObserver& observer,
                                                     ProcessExecutorOptions options = {});

} // namespace Korvel
