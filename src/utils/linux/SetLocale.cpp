#include "utils/linux/SetLocale.h"

#include "Vek/OS/UniqueFd.h"
#include "utils/UserFiles.h"
#include "utils/Utils.h"
#include "utils/linux/SpawnedChild.h"

#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;

const int kNotStarted = -1;
// More of a first line is not kept.
const std::size_t kLongestLine = 4096;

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
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (firstLine == nullptr) {
            SpawnedChild child(program.string(), argv, {});
            child.Wait();
            return child.ExitCode();
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::system_category(), "pipe2");
        }
        const UniqueFd reading(ends[0]);
        UniqueFd writing(ends[1]);
        SpawnedChild::Options options;
        options.output = writing.get();
        SpawnedChild child(program.string(), argv, options);
        writing.reset();
        // All of the output is read before the wait, so a talkative child
        // cannot block on a full pipe; only its first line is kept.
        std::string line;
        bool lineEnded = false;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(reading.get(), buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            if (!lineEnded) {
                const std::string piece(buffer, static_cast<std::size_t>(count));
                const auto end = piece.find('\n');
                line += piece.substr(0, end);
                lineEnded = end != std::string::npos || line.size() >= kLongestLine;
            }
        }
        child.Wait();
        *firstLine = line;
        return child.ExitCode();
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
        const std::string plist = UserFilePath(UserFile::ProductPlist, bundleId).string();
        if (plist.empty()) {
            // Never the system's /Library/Preferences, nor the account's home
            // when no variable names one (see UserFiles.h).
            LOG(INFO) << "Failed to determine home directory";
            return false;
        }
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
