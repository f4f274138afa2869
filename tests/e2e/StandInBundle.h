#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace E2e {

// A copy of the build's bundle whose administrator-rights launcher is a
// stand-in, for a test process that is not root: the real launcher would
// call pkexec, which on a desktop asks for a password in the middle of the
// tests or, where a polkit rule allows it, installs products as root into
// /opt. The stand-in writes kLauncherLine and answers as pkexec does when
// the authorisation is refused (exit code 126). The copy goes with the object.
class StandInBundle {
public:
    static constexpr const char* kLauncherLine = "stand-in launcher: the tests ask for no administrator rights";

    // Copies the build's bundle into `folder`, which must not exist yet. The
    // launcher runs `launcherBody` as a shell script; by default it refuses.
    explicit StandInBundle(boost::filesystem::path folder, const std::string& launcherBody = RefusingLauncher());
    ~StandInBundle();
    StandInBundle(const StandInBundle&) = delete;
    StandInBundle& operator=(const StandInBundle&) = delete;

    // The installer program of the copy.
    boost::filesystem::path Program() const;

    // Writes kLauncherLine and exits as pkexec does on a refused prompt.
    static std::string RefusingLauncher();

private:
    boost::filesystem::path m_folder;
};

} // namespace E2e
} // namespace Korvel
