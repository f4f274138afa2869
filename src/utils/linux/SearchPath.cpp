/*
 * Looks programs up by name in the absolute folders of PATH only, using the same filtered list
 * that is meant for child processes.
 */
#include "utils/linux/SearchPath.h"

#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

#include <unistd.h>

namespace Korvel {
namespace Util {
namespace {

const char* const kSystemFolders = "/usr/bin:/bin";

} // namespace

std::string AbsoluteSearchPath(const std::string& path)
{
    std::string kept;
    for (const std::string& folder : Split(path, ':')) {
        if (folder.front() == '/') {
            // "bin:/opt/x/bin:.:/usr/bin" becomes "/opt/x/bin:/usr/bin"; the order is kept.
            kept += (kept.empty() ? "" : ":") + folder;
        }
    }
    // An empty PATH means the current folder to a shell too.
    return kept.empty() ? kSystemFolders : kept;
}

std::string ChildSearchPath()
{
    return AbsoluteSearchPath(EnvironmentValue("PATH"));
}

boost::filesystem::path FindInAbsoluteSearchPath(const std::string& name)
{
    // With PATH unset nothing is found, although ChildSearchPath would fall back to the system
    // folders.
    if (std::getenv("PATH") == nullptr || !IsSafePathComponent(name)) {
        return {};
    }
    for (const std::string& folder : Split(ChildSearchPath(), ':')) {
        const boost::filesystem::path candidate = boost::filesystem::path(folder) / name;
        boost::system::error_code error;
        // Folders usually have the execute bit too, hence the test for a regular file.
        if (boost::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

} // namespace Util
} // namespace Korvel
