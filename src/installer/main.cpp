#include "installer/DisplayCheck.h"
#include "installer/IApplication.h"
#include "installer/TerminationSignals.h"
#include "utils/ScopeExitFunctionWrapper.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_set>

using namespace Korvel;

namespace {

// The settings here are read leniently: main has no handler around these
// reads, and the crash handler calls this one from wherever a report starts.
CrashHandler::ClientInfo ClientInfoFromHuid()
{
    return CrashHandler::ClientInfo(LenientSettingOr<std::string>(Settings::Huid, std::string()));
}

// Runs the installer: the application's logic thread and window loop. A
// termination signal ends it as a confirmed close of the window does.
int RunApplication(int argc, char** argv, TerminationSignals& signals)
{
    try {
        std::unique_ptr<IApplication> application;
        {
            const DisplayCheck display;
            if (!display.Available()) {
                // Without a display the window's toolkit would abort the process.
                LOG(WARNING) << "Installer not started: " << display.Problem();
                std::cerr << "installer: " << display.Problem() << '\n';
                return 1;
            }
            application = IApplication::CreateInstance(argc, argv);
        }
        signals.Watch([&application](int signal) {
            LOG(INFO) << "Signal " << signal << " received: the installer ends";
            application->RequestExit();
        });
        const ScopeExitFunctionWrapper stopWatching([&signals] { signals.StopWatching(); });
        return application->Run();
    } catch (const std::exception& e) {
        // The window or a component could not be built: end with the full shutdown.
        LOG(ERROR) << "Installer could not start: " << e.what();
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // From the first moment on, these signals are noted rather than ending
    // the process where it stands; they take effect once the window runs.
    TerminationSignals signals;

    Settings::Initialize(argc, argv);

    boost::filesystem::path tempDir;
    try {
        tempDir = Util::GetTempDir();
    } catch (const std::exception& e) {
        std::cerr << "installer: cannot create the temporary folder: " << e.what() << '\n';
        return 1;
    }

    // The log goes to --log-path when given, else into the per-run folder.
    const std::string logPath = LenientSettingOr<std::string>(Settings::LogPath, std::string());
    FLAGS_log_dir = logPath.empty() ? tempDir.string() : logPath;
    // Every line reaches the file at once: the installer waits for the user for
    // long stretches, and lines kept in memory are lost if it is ended from outside.
    FLAGS_logbufsecs = 0;
    google::InitGoogleLogging(argv[0]);

    Core::SetupCommonCrashHandler(&ClientInfoFromHuid, false);

    int exitCode = 1;
    {
        CrashHandler::SentryBreadCrumbsLogSink breadCrumbs({0, 1, 2, 3});
        exitCode = RunApplication(argc, argv, signals);
    }
    // Ended by a signal: the shell's convention.
    if (const int signal = signals.Received()) {
        LOG(INFO) << "Exit code " << 128 + signal << " after signal " << signal;
        exitCode = 128 + signal;
    }

    Core::RemoveCommonCrashHandler();
    google::ShutdownGoogleLogging();

    if (!LenientSettingOr<bool>(Settings::Debug, false)) {
        Util::CleanupTempDir();
    }
    return exitCode;
}
