#pragma once

// The real installer program in a sandbox of its own: its own HOME (the
// plists, the state folder), TMPDIR (the per-run folders), XDG_RUNTIME_DIR
// (with the state folder, the single-instance lock), installation root and
// log folder, on a given X display and no Wayland display unless the test
// gives one. A test process that is not root runs it from a stand-in bundle
// whose launcher never reaches pkexec.

#include "InstallerProcess.h"
#include "StandInBundle.h"

#include <boost/filesystem/path.hpp>
#include <boost/process/child.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace E2e {

// The folders of one test; removed with the object.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const boost::filesystem::path& Root() const { return m_root; }
    boost::filesystem::path Home() const { return m_root / "home"; }
    boost::filesystem::path Temp() const { return m_root / "tmp"; }
    boost::filesystem::path Runtime() const { return m_root / "run"; }
    boost::filesystem::path InstallRoot() const { return m_root / "install-root"; }
    boost::filesystem::path Logs() const { return m_root / "logs"; }
    boost::filesystem::path ProductLog() const { return m_root / "products.log"; }
    boost::filesystem::path Work() const { return m_root / "work"; }

    // The installer that runs in the sandbox: the build's own as root, else
    // that of a stand-in bundle in the sandbox.
    boost::filesystem::path Program() const;

    // The per-run folders ("KorvelWebInstaller-<n>") in Temp().
    std::vector<boost::filesystem::path> RunFolders() const;
    // A plist of the temporary HOME, by file name ("com.korvel.user.plist").
    boost::filesystem::path Plist(const std::string& fileName) const;

private:
    boost::filesystem::path m_root;
    std::optional<StandInBundle> m_standIn;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class InstallerRun : public Driver::InstallerProcess {
public:
    // The program in the build's bundle (a sandbox runs it or its stand-in copy).
    static boost::filesystem::path Program();

    // Starts the installer with the arguments; `environment` adds to or
    // replaces the sandbox's variables. When the arguments name no log path,
    // "--log-path=<sandbox logs>" is added unless `addLogPath` is false. A
    // `wrapper` command, when given, runs first and execs the program (the
    // program's path and arguments follow the wrapper's).
    InstallerRun(const Sandbox& sandbox, const std::string& display, std::vector<std::string> args,
                 const Environment& environment = {}, bool addLogPath = true,
                 const std::vector<std::string>& wrapper = {});
    // Stops a program that still runs.
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    int Pid() const override;
    // The exit code, once the program ended within the limit.
    std::optional<int> WaitForExit(std::chrono::seconds limit);
    bool Running();

    // The INFO log of the run, in the log folder of --log-path or, failing
    // that, in the run's per-run folder (Log() and WaitForLog() read it).
    boost::filesystem::path LogFile() const override;
    // What the program wrote to standard output and error.
    std::string Output() const;

private:
    const Sandbox& m_sandbox;
    boost::filesystem::path m_logFolder;
    boost::filesystem::path m_outputFile;
    boost::process::child m_child;
    std::optional<int> m_exitCode;
};

} // namespace E2e
} // namespace Korvel
