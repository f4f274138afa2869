#pragma once

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {

// The variables that the window toolkit reads while it starts, for the life
// of the object; the earlier values come back at its end. Made just before
// the window and ended as soon as it exists, so that the logic, the instance
// lock and the products see the user's own environment. The environment is
// process-wide: made and ended on the main thread, before other threads read
// these variables.
class ToolkitEnvironment {
public:
    // `platform`: the one the display check found answering (empty leaves the
    // toolkit's choice). `runtimeFallback`: a folder of this user's alone,
    // removed at the end of the run, for the toolkit's runtime files when the
    // session has no runtime folder (the toolkit would otherwise make one in
    // the temporary folder and leave it there).
    ToolkitEnvironment(const std::string& platform, const boost::filesystem::path& runtimeFallback);
    ~ToolkitEnvironment();
    ToolkitEnvironment(const ToolkitEnvironment&) = delete;
    ToolkitEnvironment& operator=(const ToolkitEnvironment&) = delete;

private:
    // Sets the variable and notes its earlier value for the end.
    void Replace(const char* name, const std::string& value);

    // Each replaced variable with its earlier value (nullopt: unset).
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

} // namespace Korvel
