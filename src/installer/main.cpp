#include "installer/DisplayCheck.h"
#include "installer/IApplication.h"
#include "installer/TerminationSignals.h"
#include "installer/ToolkitStart.h"
#include "utils/ScopeExitFunctionWrapper.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <chrono>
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

// How long a display (X or Wayland) may take to answer the connection: a
// stopped server, a hung compositor or a dead forwarded display never does.
constexpr std::chrono::seconds kDisplayAnswerLimit{5};

// Starts the log in that folder. Every line reaches the file at once: the
// installer waits for the user for long stretches, and lines kept in memory
// are lost if it is ended from outside.
void StartLog(const std::string& folder, const char* program)
{
    FLAGS_log_dir = folder;
    FLAGS_logbufsecs = 0;
    google::InitGoogleLogging(program);
}

// Says why the installer does not start. Nothing else is made: the log only
// where "--log-path" asks for it, no per-run folder.
void ReportNoDisplay(const std::string& problem, const std::string& logPath, const char* program)
{
    std::cerr << "installer: " << problem << '\n';
    if (!logPath.empty()) {
        StartLog(logPath, program);
        LOG(WARNING) << "Installer not started: " << problem;
        google::ShutdownGoogleLogging();
    }
}

// Runs the installer: the application's logic thread and window loop. A
// termination signal ends it as a confirmed close of the window does; one
// that came before the window exists ends it before the window is made.
int RunApplication(int argc, char** argv, TerminationSignals& signals, std::unique_ptr<DisplayCheck> display)
{
    try {
        if (const int signal = signals.Received()) {
            LOG(INFO) << "Signal " << signal << " received before the window: the installer ends";
            return 1;
        }
        std::unique_ptr<IApplication> application;
        {
            // The window starts on the display that answered.
            const ToolkitStart toolkit(display->Platform());
            application = IApplication::CreateInstance(argc, argv);
        }
        // The window holds its own connection to the display now.
        display.reset();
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
    // the process where it stands: the start ends at its next step, and once
    // the window runs they end it as a confirmed close does.
    TerminationSignals signals;

    Settings::Initialize(argc, argv);
    // The log goes to --log-path when given, else into the per-run folder.
    const std::string logPath = LenientSettingOr<std::string>(Settings::LogPath, std::string());

    // The display first: a run that cannot show its window makes nothing.
    auto display = std::make_unique<DisplayCheck>(kDisplayAnswerLimit, signals.WakeFd());
    if (const int signal = signals.Received()) {
        return 128 + signal;
    }
    if (!display->Available()) {
        // Without a display the window's toolkit would abort the process.
        ReportNoDisplay(display->Problem(), logPath, argv[0]);
        return 1;
    }

    boost::filesystem::path tempDir;
    try {
        tempDir = Util::GetTempDir();
    } catch (const std::exception& e) {
        std::cerr << "installer: cannot create the temporary folder: " << e.what() << '\n';
        return 1;
    }

    StartLog(logPath.empty() ? tempDir.string() : logPath, argv[0]);

    Core::SetupCommonCrashHandler(&ClientInfoFromHuid, false);

    int exitCode = 1;
    {
        CrashHandler::SentryBreadCrumbsLogSink breadCrumbs({0, 1, 2, 3});
        exitCode = RunApplication(argc, argv, signals, std::move(display));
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
