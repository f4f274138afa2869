#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdlib>

namespace Korvel {
namespace Util {

// The user's base folders, by one rule for every library that keeps files of
// the user: from the environment alone, absolute paths only, and never the
// password database's home. A program started without HOME (env -i, some
// services) gets no home at all rather than the account's: a file written
// there would be out of reach of whatever looks for it through HOME, and so
// never read again or removed.

namespace UserFoldersDetail {

inline boost::filesystem::path AbsoluteEnvironmentPath(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? boost::filesystem::path(value) : boost::filesystem::path();
}

// $<name> when absolute, else <home>/<below>; empty without either.
inline boost::filesystem::path XdgFolder(const char* name, const char* below)
{
    boost::filesystem::path folder = AbsoluteEnvironmentPath(name);
    if (folder.empty()) {
        const boost::filesystem::path home = AbsoluteEnvironmentPath("HOME");
        if (!home.empty()) {
            folder = home / below;
        }
    }
    return folder;
}

} // namespace UserFoldersDetail

// $HOME when it is an absolute path; empty otherwise.
inline boost::filesystem::path GetUserHomeFolder()
{
    return UserFoldersDetail::AbsoluteEnvironmentPath("HOME");
}

// $XDG_CONFIG_HOME when absolute, else <home>/.config; empty without either.
inline boost::filesystem::path GetUserConfigFolder()
{
    return UserFoldersDetail::XdgFolder("XDG_CONFIG_HOME", ".config");
}

// $XDG_STATE_HOME when absolute, else <home>/.local/state; empty without either.
inline boost::filesystem::path GetUserStateFolder()
{
    return UserFoldersDetail::XdgFolder("XDG_STATE_HOME", ".local/state");
}

// $XDG_RUNTIME_DIR when absolute; empty otherwise. The session gives it:
// whether it may be used is for its user to check.
inline boost::filesystem::path GetUserRuntimeFolder()
{
    return UserFoldersDetail::AbsoluteEnvironmentPath("XDG_RUNTIME_DIR");
}

} // namespace Util
} // namespace Korvel
