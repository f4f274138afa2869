/*
 * Connects one test's sandbox, bundle server and display to the installer process it starts. SetUp
 * comes first: it picks the display and creates the xdotool driver that the sheet helpers
 * dereference. A test then serves its products, starts a run with variables pointing at its own
 * server, and drives the window. Afterwards it reads the outcome from the sandbox's files and the
 * server's received events.
 */
#include "E2eFixture.h"

#include "Vek/OS/PlistDictionary.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/process/system.hpp>

#include <fstream>

#include <unistd.h>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {

bool E2eFixture::IsRoot()
{
    return ::geteuid() == 0;
}

// Tries a real mount, since being root does not prove that one is allowed. The mount lives in the
// namespace of the short-lived child and vanishes with it.
bool E2eFixture::CanMountTmpfs()
{
    const fs::path unshare = bp::search_path("unshare");
    if (unshare.empty()) {
        return false;
    }
    const ::Korvel::Test::ScratchFolder probe;
    return bp::system(unshare,
                      bp::args({"--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=1m", "probe",
                                probe.Path().string()}),
                      bp::std_out > bp::null, bp::std_err > bp::null) == 0;
}

void E2eFixture::SetUp()
{
    // GTEST_SKIP returns from SetUp and the test body does not run, so a skipped test never meets
    // the null display or the empty xdotool.
    if (!XvfbDisplay::ToolsAvailable()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    if (!fs::exists(InstallerRun::Program())) {
        GTEST_SKIP() << "the installer is not built: " << InstallerRun::Program();
    }
    if (!XvfbDisplay::Available(windowManager)) {
        GTEST_SKIP() << "the window manager is not installed";
    }
    display = &XvfbDisplay::Shared(windowManager);
    xdotool.emplace(display->Name());
}

Environment E2eFixture::ServerEnvironment() const
{
    return {{"CURL_CA_BUNDLE", server.CaFile()}, {"KORVEL_SELVID_BASE_URL", server.SelvidBaseUrl()}};
}

std::unique_ptr<InstallerRun> E2eFixture::Start(std::vector<std::string> args, const Environment& extra,
                                                bool addLogPath, const std::vector<std::string>& wrapper)
{
    if (args.empty()) {
        args = ConfigArgs();
    }
    Environment environment = ServerEnvironment();
    // Appended after the server's variables, so a name given in `extra`, such as
    // KORVEL_SELVID_BASE_URL, is then in the list twice, the test's value last.
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<InstallerRun>(sandbox, display->Name(), std::move(args), environment, addLogPath, wrapper);
}

void E2eFixture::ServeBundle(const std::vector<ProductEntry>& products, std::size_t padding)
{
    for (const ProductEntry& product : products) {
        server.ServeProduct(product.id, MakeProductImage(sandbox.Work(), product.id, padding));
    }
    server.ServeConfiguration(server.Configuration(products));
}

bool E2eFixture::Installed(const std::string& id) const
{
    boost::system::error_code error;
    // The program is named after its product: "big-app" is looked for at big-app/big-app. With the
    // error code, a missing folder gives false instead of an exception.
    return fs::is_regular_file(sandbox.InstallRoot() / id / id, error);
}

std::vector<std::string> E2eFixture::ProductLogLines() const
{
    std::vector<std::string> lines;
    // A log that was never written fails to open and gives no lines, which tests read as no
    // product started.
    std::ifstream in(sandbox.ProductLog().string());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string E2eFixture::PlistValue(const std::string& fileName, const std::string& key) const
{
    const fs::path file = sandbox.Plist(fileName);
    if (!fs::exists(file)) {
        return {};
    }
    return Util::OpenPlistDictionary(file)->GetString(key);
}

std::vector<std::string> E2eFixture::EventNames() const
{
    std::vector<std::string> names;
    for (const auto& event : server.Events()) {
        names.push_back(event.name);
    }
    return names;
}

std::optional<int> E2eFixture::CancelAtRetrySheet(WindowUser& user, InstallerRun& run)
{
    const auto sheet = user.WaitForSheet();
    // Button 2 is Cancel; 0 is Try Again and 1 is Skip.
    if (!sheet || !user.AnswerSheet(*sheet, 2)) {
        return std::nullopt;
    }
    return run.WaitForExit(kRunLimit);
}

std::vector<std::string> E2eFixture::SmallTemporaryFolder()
{
    // The program that follows the wrapper becomes $0 and its arguments "$@". Each exec keeps the
    // process id, so signals to the run reach the installer itself. A 1 MiB image already needs 5
    // MiB free, more than this folder holds.
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "sh",
            "-c",
            "mount -t tmpfs -o size=2m korvel-e2e \"$TMPDIR\" && exec \"$0\" \"$@\""};
}

std::optional<int> E2eFixture::ExitThroughNoConnectionAlert(InstallerRun& run)
{
    const auto window = xdotool->WaitForWindow(run.Pid(), std::chrono::seconds(60));
    if (!window || !run.WaitForLog("Event \"NO_CONNECTION_POPUP_SHOWN\" tracked", std::chrono::seconds(60))) {
        return std::nullopt;
    }
    const auto sheet = xdotool->WaitForSheet(run.Pid(), *window, std::chrono::seconds(60));
    if (!sheet || !xdotool->AnswerSheet(*sheet, 0)) {
        return std::nullopt;
    }
    return run.WaitForExit(kRunLimit);
}

} // namespace E2e
} // namespace Korvel
