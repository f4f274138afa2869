#include "utils/linux/SetLocale.h"

#include "utils/Utils.h"
#include "utils/linux/ChildProcessSetup.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <glog/logging.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Korvel {
namespace Util {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;

const int kNotStarted = -1;

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

std::string HomeFolder()
{
    if (IsSet("HOME")) {
        return Environment("HOME");
    }
    if (IsSet("USERPROFILE")) {
        return Environment("USERPROFILE");
    }
    if (IsSet("HOMEDRIVE") && IsSet("HOMEPATH")) {
        return Environment("HOMEDRIVE") + Environment("HOMEPATH");
    }
    return {};
}

// Runs `defaults` and gives its exit code (the signal number when a signal
// ended it; -1 when it cannot be started). With `firstLine`, its standard
// output is read and the first line kept.
int RunDefaults(const fs::path& program, const std::vector<std::string>& args, std::string* firstLine)
{
    if (program.empty()) {
        LOG(INFO) << "defaults not found";
        return kNotStarted;
    }
    try {
        const ChildProcessSetup setup(ChildProcessSetup::Grouping::ProcessGroup);
        if (firstLine == nullptr) {
            bp::child child(bp::exe = program.string(), bp::args = args, bp::std_in < bp::null, setup);
            child.wait();
            return child.exit_code();
        }
        bp::ipstream output;
        bp::child child(bp::exe = program.string(), bp::args = args, bp::std_in < bp::null, bp::std_out > output,
                        setup);
        // All of the output is read before the wait, so a talkative child cannot block on a full pipe.
        std::string line;
        bool haveLine = false;
        for (std::string next; std::getline(output, next);) {
            if (!haveLine) {
                line = next;
                haveLine = true;
            }
        }
        child.wait();
        *firstLine = line;
        return child.exit_code();
    } catch (const std::exception& error) {
        LOG(INFO) << "Cannot run " << program << ": " << error.what();
        return kNotStarted;
    }
}

} // namespace

fs::path BundledDefaultsTool()
{
    const std::string executable = GetExecutablePath();
    if (executable.empty()) {
        return {};
    }
    fs::path beside = fs::path(executable).parent_path() / "defaults";
    boost::system::error_code error;
    if (fs::is_regular_file(beside, error) && ::access(beside.c_str(), X_OK) == 0) {
        return beside;
    }
    return {};
}

bool SetLocale(const std::string& locale, const std::string& bundleId)
{
    return SetLocaleWith(BundledDefaultsTool(), locale, bundleId);
}

bool SetLocaleWith(const fs::path& defaultsTool, const std::string& locale, const std::string& bundleId)
{
    LOG(INFO) << "for bundleId: " << bundleId << " SetLocale called with locale: " << locale;
    if (bundleId.empty() || locale.empty()) {
        return false;
    }
    try {
        if (!IsSafePathComponent(bundleId)) {
            LOG(INFO) << "Bundle id '" << bundleId << "' cannot name a preference file";
            return false;
        }
        const std::string home = HomeFolder();
        if (home.empty()) {
            // Never fall back to the system's /Library/Preferences.
            LOG(INFO) << "Failed to determine home directory";
            return false;
        }
        const std::string plist = home + "/Library/Preferences/" + bundleId + ".plist";
        const std::string value = FixLocaleName(locale);
        LOG(INFO) << "write locale to plist: " << plist << " locale: " << value;

        std::string output;
        const int writeCode = RunDefaults(defaultsTool, {"write", plist, "locale", value}, &output);
        LOG(INFO) << "defaults write output: " << output << "defaults write exitCode: " << writeCode;
        if (writeCode != 0) {
            return false;
        }
        return RunDefaults(defaultsTool, {"read", plist}, nullptr) == 0;
    } catch (const std::exception& error) {
        LOG(INFO) << "SetLocale failed: " << error.what();
        return false;
    }
}

} // namespace Util
} // namespace Korvel
