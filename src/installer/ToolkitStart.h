#pragma once

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

namespace Korvel {

// The start of the window toolkit, for the life of the object: made just
// before the window, ended as soon as the window exists. The toolkit starts
// on the platform the display check found answering; at the end the user's
// own environment is back (the logic, the instance lock and the products see
// only that), and the runtime folder that the toolkit makes in the temporary
// folder when the session has none is gone. The environment is process-wide:
// made and ended on the main thread.
class ToolkitStart {
public:
    // `platform`: as DisplayCheck::Platform() gives it; empty leaves the
    // toolkit's own choice.
    explicit ToolkitStart(const std::string& platform);
    ~ToolkitStart();
    ToolkitStart(const ToolkitStart&) = delete;
    ToolkitStart& operator=(const ToolkitStart&) = delete;

    // Where the toolkit puts its runtime files when XDG_RUNTIME_DIR is unset
    // or empty: $TMPDIR/runtime-<user name>.
    static boost::filesystem::path FallbackRuntimeFolder();

private:
    bool m_platformSet = false;
    // The user's QT_QPA_PLATFORM; nullopt when unset.
    std::optional<std::string> m_userPlatform;
    // The fallback runtime folder, when the toolkit may make it during the start.
    std::optional<boost::filesystem::path> m_runtimeToRemove;
};

} // namespace Korvel
