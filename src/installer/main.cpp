#include "installer/IApplication.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <any>
#include <exception>
#include <iostream>
#include <string>
#include <unordered_set>

using namespace Korvel;

namespace {

// A setting of the expected type, or the fallback when it is unset or was
// given in the other form on the command line ("--debug=1", a bare "--log-path").
template <typename T>
T SettingOr(Settings::ID id, const T& fallback, const char* option)
{
    const std::any value = Settings::Get(id);
    if (!value.has_value()) {
        return fallback;
    }
    if (const T* typed = std::any_cast<T>(&value)) {
        return *typed;
    }
    std::cerr << "installer: option " << option << " given in the wrong form, ignored\n";
    return fallback;
}

CrashHandler::ClientInfo ClientInfoFromHuid()
{
    const std::any huid = Settings::Get(Settings::Huid);
    const std::string* text = std::any_cast<std::string>(&huid);
    return CrashHandler::ClientInfo(text ? *text : std::string());
}

} // namespace

int main(int argc, char** argv)
{
    Settings::Initialize(argc, argv);

    boost::filesystem::path tempDir;
    try {
        tempDir = Util::GetTempDir();
    } catch (const std::exception& e) {
        std::cerr << "installer: cannot create the temporary folder: " << e.what() << '\n';
        return 1;
    }

    // The log goes to --log-path when given, else into the per-run folder.
    const std::string logPath = SettingOr<std::string>(Settings::LogPath, std::string(), "--log-path");
    FLAGS_log_dir = logPath.empty() ? tempDir.string() : logPath;
    // Every line reaches the file at once: the installer waits for the user for
    // long stretches, and lines kept in memory are lost if it is ended from outside.
    FLAGS_logbufsecs = 0;
    google::InitGoogleLogging(argv[0]);

    Core::SetupCommonCrashHandler(&ClientInfoFromHuid, false);

    int exitCode = 1;
    {
        CrashHandler::SentryBreadCrumbsLogSink breadCrumbs({0, 1, 2, 3});
        try {
            auto application = IApplication::CreateInstance(argc, argv);
            exitCode = application->Run();
        } catch (const std::exception& e) {
            // The window or a component could not be built: end with the full shutdown.
            LOG(ERROR) << "Installer could not start: " << e.what();
            exitCode = 1;
        }
    }

    Core::RemoveCommonCrashHandler();
    google::ShutdownGoogleLogging();

    if (!SettingOr<bool>(Settings::Debug, false, "--debug")) {
        Util::CleanupTempDir();
    }
    return exitCode;
}
