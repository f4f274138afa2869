// The bundle's launcher and installation script, run for real. They install
// as root, so these tests run only as root (as CI does).

#include "RunnerTestSupport.h"

#include "support/ClearedSettings.h"
#include "support/TempHome.h"
#include "utils/IProcessExecutor.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;
using Mode = IProcessExecutorObserver::Mode;
using ProcessState = IProcessExecutorObserver::ProcessState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LastStateObserver : public IProcessExecutorObserver {
public:
    void OnProcessFinished(Mode, const std::string&, ProcessState state) override
    {
        last = state;
        ++count;
    }
    ProcessState last = ProcessState::Undefined;
    int count = 0;
};

class InstallScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installing needs root";
        }
        for (const char* script : {"adminRightsLauncher.scpt", "install.sh"}) {
            fs::create_directories(Scripts());
            fs::copy_file(support::BundleScriptsDir() / script, Scripts() / script);
        }
        fs::create_directories(m_resources.Path() / "resources" / "keys");
        fs::copy_file(support::DevSigningPublicKey(), m_resources.Path() / "resources" / "keys" / "product-signing.pem");
    }

    fs::path Scripts() const { return m_resources.Path() / "resources" / "scripts"; }
    fs::path Root() const { return m_root.Path() / "opt"; }
    fs::path Work() const { return m_work.Path(); }

    fs::path MakeImage(const std::string& id, const std::string& data, const std::string& body = "exit 0")
    {
        const fs::path sources = Work() / ("src-" + data);
        const fs::path folder = support::MakeProductFolder(sources, id, body, data);
        const fs::path image = Work() / "downloads" / (id + "-" + data + ".img");
        fs::create_directories(image.parent_path());
        support::MakeProductImage(folder, image);
        return image;
    }

    ProcessState Run(Mode mode, const std::string& name, const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(600))
    {
        ProcessExecutorOptions options;
        options.resourcesPath = m_resources.Path();
        options.timeLimit = limit;
        auto runner = GetProcessExecutor(m_observer, options);
        const int before = m_observer.count;
        runner->Execute(mode, name, path, {});
        EXPECT_TRUE(support::WaitUntil([&] {
            runner->DoMainThreadWork();
            return m_observer.count > before;
        }));
        return m_observer.last;
    }

    ProcessState Install(const fs::path& image) { return Run(Mode::Install, "demo", image); }

    // What the installation folder holds, staging folders included.
    std::vector<std::string> Installed() const
    {
        std::vector<std::string> names;
        if (fs::exists(Root())) {
            for (const auto& entry : fs::directory_iterator(Root())) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    support::ClearedSettings m_settings{Settings::ConfigFile};
    TestSupport::TempHome m_home;
    support::ScratchFolder m_resources;
    support::ScratchFolder m_root;
    support::ScratchFolder m_work;
    support::ScopedEnvironment m_installRoot{"KORVEL_INSTALL_ROOT", (m_root.Path() / "opt").string()};
    support::LogCapture m_log;
    LastStateObserver m_observer;
};

TEST_F(InstallScriptsTest, SignedImageIsInstalledAndCanBeStarted)
{
    const fs::path marker = Work() / "started";
    const fs::path image = MakeImage("demo", "v1", "echo \"$0\" > '" + marker.string() + "'");

    ASSERT_EQ(Install(image), ProcessState::Success);

    EXPECT_THAT(Installed(), ElementsAre("demo"));
    EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v1");
    EXPECT_EQ(fs::status(Root() / "demo").permissions() & fs::all_all, fs::perms(0755));
    EXPECT_TRUE(support::LogContains(m_log, "install.sh: signature verified"));

    EXPECT_EQ(Util::GetApplicationsFolder(), Root());
    ASSERT_EQ(Run(Mode::Launch, "demo", Util::GetApplicationsFolder()), ProcessState::Success);
    ASSERT_TRUE(support::WaitUntil([&] { return fs::exists(marker); }));
    EXPECT_EQ(support::ReadFile(marker), (Root() / "demo" / "demo").string() + "\n");
}

TEST_F(InstallScriptsTest, NewImageReplacesTheOlderInstallation)
{
    const fs::path older = MakeImage("demo", "v1");
    fs::path newer;
    {
        const fs::path folder = support::MakeProductFolder(Work() / "src-v2", "demo", "exit 0", "v2");
        newer = Work() / "downloads" / "demo-v2.img";
        support::MakeProductImage(folder, newer);
    }
    support::WriteFile(Work() / "src-v1" / "demo" / "only-in-v1.txt", "old");
    support::MakeProductImage(Work() / "src-v1" / "demo", older);

    ASSERT_EQ(Install(older), ProcessState::Success);
    ASSERT_TRUE(fs::exists(Root() / "demo" / "only-in-v1.txt"));
    ASSERT_EQ(Install(newer), ProcessState::Success);

    EXPECT_THAT(Installed(), ElementsAre("demo"));
    EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v2");
    EXPECT_FALSE(fs::exists(Root() / "demo" / "only-in-v1.txt"));
}

TEST_F(InstallScriptsTest, ImagesThatFailTheChecksAreNotInstalled)
{
    const fs::path good = MakeImage("demo", "v1");
    const std::string goodBytes = support::ReadFile(good);
    const fs::path parts = Work() / "parts";
    support::WriteFile(parts / "demo" / "demo", "#!/bin/sh\n");
    support::WriteFile(parts / "other" / "other", "#!/bin/sh\n");
    support::WriteFile(parts / "escape", "x");

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"unsigned archive",
         [&](const fs::path& image) {
             ASSERT_EQ(support::RunProgram("/usr/bin/tar", {"-czf", image.string(), "-C", parts.string(), "demo"})
                           .exitCode,
                       0);
         },
         "carries no signature"},
        {"payload changed",
         [&](const fs::path& image) {
             std::string bytes = goodBytes;
             bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
             support::WriteFile(image, bytes);
         },
         "is not signed by the product signing key"},
        {"signature cut short",
         [&](const fs::path& image) { support::WriteFile(image, goodBytes.substr(0, goodBytes.size() - 50)); },
         "carries no signature"},
        {"two product folders",
         [&](const fs::path& image) {
             const fs::path payload = Work() / "two.tgz";
             ASSERT_EQ(support::RunProgram("/usr/bin/tar", {"-czf", payload.string(), "-C", parts.string(), "demo",
                                                         "other"})
                           .exitCode,
                       0);
             support::SignPayload(payload, image);
         },
         "holds entries outside the folder demo"},
        {"entry leaving the folder",
         [&](const fs::path& image) {
             const fs::path payload = Work() / "escape.tgz";
             ASSERT_EQ(support::RunProgram("/usr/bin/tar", {"-czf", payload.string(), "-C", parts.string(),
                                                         "--transform", "s,^escape$,demo/../escape,", "demo",
                                                         "escape"})
                           .exitCode,
                       0);
             support::SignPayload(payload, image);
         },
         "holds entries outside the folder demo"},
        {"missing image", [](const fs::path&) {}, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = Work() / "bad" / (std::string(c.name) + ".img");
        fs::create_directories(image.parent_path());
        c.make(image);
        support::LogCapture log;

        EXPECT_EQ(Install(image), ProcessState::UnknownError);

        EXPECT_TRUE(support::LogContains(log, c.message));
        EXPECT_TRUE(Installed().empty());
        EXPECT_FALSE(fs::exists(m_root.Path() / "escape"));
    }
}

TEST_F(InstallScriptsTest, LauncherHandsEveryArgumentOnUnchanged)
{
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\n"
                                           "SPACED=two words\n"
                                           "QUOTED=$(touch /tmp/korvel-never) \"x\" 'y'\n"
                                           "-dash=--value\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());
    // A stand-in for install.sh that records what it was given.
    support::WriteScript(Scripts() / "install.sh", "printf '%s\\0' \"$@\" > '" + (Work() / "args").string() +
                                                    "'\necho \"$KORVEL_USER_HOME\" > '" + (Work() / "home").string() +
                                                    "'\nexit 7");
    const fs::path image = Work() / "downloads" / "my image.img";

    EXPECT_EQ(Install(image), ProcessState::UnknownError);

    EXPECT_TRUE(support::LogContains(m_log, "demo: process finished with exit code = 7, exit state = 1"));
    EXPECT_THAT(support::ReadArguments(Work() / "args"),
                ElementsAre(image.string(), image.parent_path().string(), "SPACED", "two words", "QUOTED",
                            "$(touch /tmp/korvel-never) \"x\" 'y'", "-dash", "--value"));
    EXPECT_EQ(support::ReadFile(Work() / "home"), m_home.path().string() + "\n");
    EXPECT_FALSE(fs::exists("/tmp/korvel-never"));
}

TEST_F(InstallScriptsTest, InstallationScriptFindsTheInstallationEnvironment)
{
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\nA=1\nB=2\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());

    ASSERT_EQ(Install(MakeImage("demo", "v1")), ProcessState::Success);

    EXPECT_TRUE(support::LogContains(m_log, "install.sh: installation environment " + m_home.path().string() +
                               "/Library/Preferences/com.korvel.install_env.plist"));
    EXPECT_TRUE(support::LogContains(m_log, "with 2 environment value(s)"));
}

TEST_F(InstallScriptsTest, LauncherStopsTheScriptsProcessGroupAtTheTimeLimit)
{
    const fs::path pidFile = Work() / "grandchild.pid";
    const fs::path hanging = Work() / "hanging-install.sh";
    support::WriteScript(hanging, "sleep 300 &\necho $! > '" + pidFile.string() + "'\nwait");

    const auto result = support::RunProgram("/bin/sh", {(Scripts() / "adminRightsLauncher.scpt").string(),
                                                     hanging.string(), "image", "folder"},
                                         {{"KORVEL_INSTALL_TIME_LIMIT", "1"}});

    EXPECT_EQ(result.exitCode, 124) << result.output;
    const pid_t grandchild = support::ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(support::WaitUntil([&] { return support::ProcessGone(grandchild); }));
}

TEST_F(InstallScriptsTest, InstallRootIsIgnoredWhenStartedThroughPkexec)
{
    // An unsigned image: the script stops before it writes anywhere.
    const fs::path image = Work() / "unsigned.img";
    support::WriteFile(image, "not an image");

    const auto result = support::RunProgram("/bin/sh", {(Scripts() / "install.sh").string(), image.string(),
                                                     Work().string()},
                                         {{"PKEXEC_UID", "1000"}});

    EXPECT_EQ(result.exitCode, 5);
    EXPECT_THAT(result.output, HasSubstr("KORVEL_INSTALL_ROOT ignored"));
}

TEST_F(InstallScriptsTest, InstallationScriptRefusesWrongUsage)
{
    const std::vector<std::vector<std::string>> cases = {{}, {"image"}, {"image", "folder", "KEY"}};
    for (const auto& args : cases) {
        std::vector<std::string> argv{(Scripts() / "install.sh").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(support::RunProgram("/bin/sh", argv).exitCode, 2);
    }
}

} // namespace
} // namespace Korvel
