#include "InstallerRun.h"

#include "support/BuildTree.h"
#include "support/Files.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>

#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {
namespace {

constexpr std::chrono::milliseconds kPollPause{50};
const std::string kRunFolderPrefix = "KorvelWebInstaller-";

using ::Korvel::Test::ReadFile;

} // namespace

Sandbox::Sandbox() : m_root(fs::temp_directory_path() / fs::unique_path("korvel-e2e-%%%%-%%%%-%%%%"))
{
    for (const fs::path& folder : {Home(), Temp(), Runtime(), InstallRoot(), Logs(), Work()}) {
        fs::create_directories(folder);
    }
    fs::permissions(Runtime(), fs::owner_all);
    if (::geteuid() != 0) {
        m_standIn.emplace(m_root / "stand-in");
    }
}

Sandbox::~Sandbox()
{
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::vector<fs::path> Sandbox::RunFolders() const
{
    std::vector<fs::path> folders;
    boost::system::error_code error;
    for (fs::directory_iterator it(Temp(), error), end; !error && it != end; it.increment(error)) {
        if (boost::starts_with(it->path().filename().string(), kRunFolderPrefix)) {
            folders.push_back(it->path());
        }
    }
    return folders;
}

fs::path Sandbox::Program() const
{
    return m_standIn ? m_standIn->Program() : InstallerRun::Program();
}

fs::path Sandbox::Plist(const std::string& fileName) const
{
    return Home() / "Library" / "Preferences" / fileName;
}

fs::path InstallerRun::Program()
{
    return Test::BinaryDir() / "bundle/installer.app/Contents/MacOS/installer";
}

InstallerRun::InstallerRun(const Sandbox& sandbox, const std::string& display, std::vector<std::string> args,
                           const Environment& environment, bool addLogPath, const std::vector<std::string>& wrapper)
    : m_sandbox(sandbox), m_outputFile(sandbox.Work() / fs::unique_path("installer-output-%%%%%%.txt"))
{
    for (const std::string& arg : args) {
        if (boost::starts_with(arg, "--log-path=")) {
            m_logFolder = arg.substr(std::string("--log-path=").size());
        }
    }
    if (m_logFolder.empty() && addLogPath) {
        m_logFolder = sandbox.Logs();
        args.push_back("--log-path=" + m_logFolder.string());
    }

    // set() and erase() only: this Boost's env[...] look-up reads past
    // entries shorter than the name it looks for.
    bp::environment env = boost::this_process::environment();
    // The user's own folders stay out of reach: these come from HOME.
    env.erase("XDG_CONFIG_HOME");
    env.erase("XDG_CACHE_HOME");
    env.erase("XDG_DATA_HOME");
    env.erase("XDG_STATE_HOME");
    // The window opens on the test's display alone, with the Qt plugins of
    // the installation, whatever session the tests run in.
    env.erase("WAYLAND_DISPLAY");
    env.erase("WAYLAND_SOCKET");
    env.erase("QT_QPA_PLATFORM");
    env.erase("QT_PLUGIN_PATH");
    env.erase("QT_QPA_PLATFORM_PLUGIN_PATH");
    env.erase("KORVEL_INSTALL_ROOT");
    // A test run started through pkexec must not pass that on: the installer
    // would then (rightly) ignore KORVEL_INSTALL_ROOT and install into /opt.
    env.erase("PKEXEC_UID");
    env.set("DISPLAY", display);
    env.set("HOME", sandbox.Home().string());
    env.set("TMPDIR", sandbox.Temp().string());
    env.set("XDG_RUNTIME_DIR", sandbox.Runtime().string());
    env.set("KORVEL_DEMO_PRODUCT_LOG", sandbox.ProductLog().string());
    // The tests follow the run through its log: no buffering of log lines.
    env.set("GLOG_logbuflevel", "-1");
    if (::geteuid() == 0) {
        env.set("KORVEL_INSTALL_ROOT", sandbox.InstallRoot().string());
    }
    for (const auto& [name, value] : environment) {
        env.set(name, value);
    }
    fs::path program = sandbox.Program();
    if (!wrapper.empty()) {
        args.insert(args.begin(), program.string());
        args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
        program = bp::search_path(wrapper.front());
    }
    m_child = bp::child(
        program, bp::args(args), env, bp::std_out > m_outputFile.string(), bp::std_err > m_outputFile.string() + ".err",
        bp::std_in < bp::null,
        // A crashing test leaves no installer behind. The
        // program starts as from a terminal, whatever signals
        // the test runner ignores.
        bp::extend::on_exec_setup = [](auto&) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                ::signal(signal, SIG_DFL);
            }
        });
}

InstallerRun::~InstallerRun()
{
    std::error_code ignored;
    if (m_child.valid() && m_child.running(ignored)) {
        m_child.terminate(ignored);
    }
    if (m_child.valid()) {
        m_child.wait(ignored);
    }
}

int InstallerRun::Pid() const
{
    return m_child.id();
}

std::optional<int> InstallerRun::WaitForExit(std::chrono::seconds limit)
{
    // child::wait_for of this Boost version can sleep through the child's
    // end, so the child is polled instead.
    const auto end = std::chrono::steady_clock::now() + limit;
    std::error_code error;
    while (!m_exitCode) {
        if (!m_child.running(error)) {
            if (!error) {
                m_exitCode = m_child.exit_code();
            }
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return m_exitCode;
}

bool InstallerRun::Running()
{
    std::error_code error;
    return !m_exitCode && m_child.running(error);
}

fs::path InstallerRun::LogFile() const
{
    if (!m_logFolder.empty()) {
        return m_logFolder / "installer.INFO";
    }
    for (const fs::path& folder : m_sandbox.RunFolders()) {
        if (fs::exists(folder / "installer.INFO")) {
            return folder / "installer.INFO";
        }
    }
    return {};
}

std::string InstallerRun::Output() const
{
    return ReadFile(m_outputFile) + ReadFile(m_outputFile.string() + ".err");
}

} // namespace E2e
} // namespace Korvel
