#include "StandInBundle.h"

#include "support/BuildTree.h"
#include "support/Files.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {
namespace {

const fs::path kBundle = "bundle/installer.app";
const fs::path kLauncher = "Contents/Resources/resources/scripts/adminRightsLauncher.scpt";

// Each file is linked where the file system allows it (the installer alone
// is tens of megabytes), else copied.
void CopyFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            fs::create_directories(target);
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target);
        } else {
            boost::system::error_code linkError;
            fs::create_hard_link(it->path(), target, linkError);
            if (linkError) {
                fs::copy_file(it->path(), target);
            }
        }
    }
}

} // namespace

StandInBundle::StandInBundle(fs::path folder, const std::string& launcherBody) : m_folder(std::move(folder))
{
    CopyFolder(Test::BinaryDir() / kBundle, m_folder / kBundle.filename());
    // Removed first: the file may be a link to the build's launcher.
    const fs::path launcher = m_folder / kBundle.filename() / kLauncher;
    fs::remove(launcher);
    Test::WriteFile(launcher, "#!/bin/sh\n" + launcherBody + "\n");
}

std::string StandInBundle::RefusingLauncher()
{
    return std::string("echo '") + kLauncherLine + "' >&2\nexit 126";
}

StandInBundle::~StandInBundle()
{
    boost::system::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

fs::path StandInBundle::Program() const
{
    return m_folder / kBundle.filename() / "Contents/MacOS/installer";
}

} // namespace E2e
} // namespace Korvel
