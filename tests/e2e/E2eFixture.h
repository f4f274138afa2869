#pragma once

// The fixture of the whole-program tests: a display (one Xvfb per test
// process), a sandbox and a bundle server of the test's own, and helpers to
// start the installer and to read what it left behind.

#include "BundleServer.h"
#include "InstallerRun.h"
#include "ProductImages.h"
#include "WindowUser.h"
#include "Xdotool.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Korvel {
namespace E2e {

// The window's driver, shared with the demo.
using Driver::WindowUser;
using Driver::Xdotool;

// Skips a test that installs products: it runs as root only. A test process
// that is not root runs the installer with a stand-in launcher
// (StandInBundle) that never gets administrator rights, so that no test
// reaches pkexec.
#define KORVEL_REQUIRE_ROOT()                                                                                          \
    do {                                                                                                               \
        if (!E2eFixture::IsRoot()) {                                                                                   \
            GTEST_SKIP() << "installs products: runs as root only";                                                    \
        }                                                                                                              \
    } while (false)

// Skips a test that gives the installer a small temporary folder (SmallTemporaryFolder).
#define KORVEL_REQUIRE_TMPFS_MOUNT()                                                                                   \
    do {                                                                                                               \
        if (!E2eFixture::CanMountTmpfs()) {                                                                            \
            GTEST_SKIP() << "mounts a tmpfs (root and unshare needed): cannot mount one here";                         \
        }                                                                                                              \
    } while (false)

class E2eFixture : public ::testing::Test {
protected:
    static bool IsRoot();
    // True when a tmpfs can be mounted in a mount namespace of its own, as
    // SmallTemporaryFolder does.
    static bool CanMountTmpfs();
    // Generous: the machine may be busy with other tests.
    static constexpr std::chrono::seconds kRunLimit{180};

    void SetUp() override;

    // The variables that point the installer at this test's server.
    Environment ServerEnvironment() const;
    std::unique_ptr<InstallerRun> Start(std::vector<std::string> args = {}, const Environment& extra = {},
                                        bool addLogPath = true, const std::vector<std::string>& wrapper = {});
    std::vector<std::string> ConfigArgs() const { return {"--config-url=" + server.ConfigUrl()}; }

    // Makes and serves the images and the configuration of these products
    // (`padding` bytes in each image).
    void ServeBundle(const std::vector<ProductEntry>& products, std::size_t padding = 0);

    // True when the product's program is in the installation root.
    bool Installed(const std::string& id) const;
    // The lines of the products' log (each started product writes one).
    std::vector<std::string> ProductLogLines() const;
    // A string value of a plist in the temporary HOME, "" when absent.
    std::string PlistValue(const std::string& fileName, const std::string& key) const;
    // The names of the events, in arrival order.
    std::vector<std::string> EventNames() const;
    // Ends a run whose downloads keep failing: the first failure is retried
    // at once, the second shows the retry sheet, whose Cancel ends the run.
    std::optional<int> CancelAtRetrySheet(WindowUser& user, InstallerRun& run);
    // With a configuration that fails to download: waits for the
    // no-connection alert, answers it like a user, and gives the exit code
    // (none when a step did not come).
    std::optional<int> ExitThroughNoConnectionAlert(InstallerRun& run);
    // A wrapper for Start that gives the installer a TMPDIR of 2 MB: a tmpfs
    // in a mount namespace of its own (root and unshare needed).
    static std::vector<std::string> SmallTemporaryFolder();

    // A test that needs a desktop's window manager sets this in its constructor.
    XvfbDisplay::WindowManager windowManager = XvfbDisplay::WindowManager::None;
    XvfbDisplay* display = nullptr;
    std::optional<Xdotool> xdotool;
    Sandbox sandbox;
    BundleServer server;
};

} // namespace E2e
} // namespace Korvel
