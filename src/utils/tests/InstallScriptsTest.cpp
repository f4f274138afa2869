// The bundle's launcher and installation script, run for real. They install
// as root, so these tests run only as root (as CI does).

#include "RunnerTestSupport.h"

#include "support/ClearedSettings.h"
#include "support/TempHome.h"
#include "support/Waiting.h"
#include "utils/IProcessExecutor.h"
#include "utils/ProductImage.h"
#include "utils/Settings.h"
#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace bp = boost::process;
namespace fs = boost::filesystem;
using Mode = IProcessExecutorObserver::Mode;
using ProcessState = IProcessExecutorObserver::ProcessState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the state of the last finished process and counts the finished ones. The count is needed
// because two runs in a row may end with the same state.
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

// Gives each test its own scripts, key, installation folder and work folder, so that a test can
// replace install.sh or damage an image without touching the bundle. Run goes through the process
// executor as the installer does, while tests that need a special environment or the exit code
// call the scripts directly.
class InstallScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installing needs root";
        }
        for (const char* script : {"adminRightsLauncher.scpt", "install.sh"}) {
            fs::create_directories(Scripts());
            fs::copy_file(support::BundleScriptsDir() / script, Scripts() / script);
        }
        fs::create_directories(m_resources.Path() / "resources" / "keys");
        // The development key takes the product key's file name in the same resources tree as the
        // scripts, so that images signed by the test helpers can pass the signature check.
        fs::copy_file(support::DevSigningPublicKey(),
                      m_resources.Path() / "resources" / "keys" / "product-signing.pem");
    }

    fs::path Scripts() const { return m_resources.Path() / "resources" / "scripts"; }
    // This folder may be missing until the first installation; Installed treats that as empty.
    fs::path Root() const { return m_root.Path() / "opt"; }
    fs::path Work() const { return m_work.Path(); }

    // Builds a signed image whose data.txt holds the given data. The data is part of the paths
    // too, so versions do not overwrite each other: "demo" with "v1" gives src-v1/demo and
    // downloads/demo-v1.img.
    fs::path MakeImage(const std::string& id, const std::string& data, const std::string& body = "exit 0")
    {
        const fs::path sources = Work() / ("src-" + data);
        const fs::path folder = support::MakeProductFolder(sources, id, body, data);
        const fs::path image = Work() / "downloads" / (id + "-" + data + ".img");
        fs::create_directories(image.parent_path());
        support::MakeProductImage(folder, image);
        return image;
    }

    // Starts one process and waits for the observer's count to rise, doing the runner's main
    // thread work on each poll. If the wait gives up, the expectation fails and the state returned
    // is that of an earlier run, or Undefined.
    ProcessState Run(Mode mode, const std::string& name, const fs::path& path,
                     std::chrono::seconds limit = std::chrono::seconds(600))
    {
        ProcessExecutorOptions options;
        options.resourcesPath = m_resources.Path();
        options.timeLimit = limit;
        auto runner = GetProcessExecutor(m_observer, options);
        // Taken before Execute, so that a process which ends at once is still seen as new.
        const int before = m_observer.count;
        runner->Execute(mode, name, path, {});
        EXPECT_TRUE(support::WaitUntil([&] {
            runner->DoMainThreadWork();
            return m_observer.count > before;
        }));
        return m_observer.last;
    }

    // Asks for the product demo whatever the image holds, which lets a test offer the image of
    // another product.
    ProcessState Install(const fs::path& image) { return Run(Mode::Install, "demo", image); }

    // What the installation folder holds, the script's work folders included.
    std::vector<std::string> Installed() const
    {
        std::vector<std::string> names;
        if (fs::exists(Root())) {
            for (const auto& entry : fs::directory_iterator(Root())) {
                names.push_back(entry.path().filename().string());
            }
        }
        // A directory iterator promises no order, so the names are sorted before tests compare
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Signs an archive of the folder <parts>/<id> as it is on disk: modes and
    // node types that make-product-image would not write.
    fs::path SignFolderAsIs(const fs::path& parts, const std::string& id, const fs::path& image)
    {
        const fs::path payload = image.string() + ".tgz";
        // With -C the entry names start with the id instead of the path on disk, and the owner
        // options record user and group 0 whoever owns the files.
        const auto result = support::RunProgram("/usr/bin/tar", {"-czf", payload.string(), "-C", parts.string(),
                                                                 "--owner=0", "--group=0", "--numeric-owner", id});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        support::SignArchive(payload, image);
        return image;
    }

    support::ClearedSettings m_settings{Settings::ConfigFile};
    ::Korvel::Test::TempHome m_home;
    support::ScratchFolder m_resources;
    support::ScratchFolder m_root;
    support::ScratchFolder m_work;
    // Built from m_root, so it has to be declared after it. The variable is in place before a test
    // starts its first process, which inherits it.
    support::ScopedEnvironment m_installRoot{"KORVEL_INSTALL_ROOT", (m_root.Path() / "opt").string()};
    support::LogCapture m_log;
    LastStateObserver m_observer;
};

TEST_F(InstallScriptsTest, SignedImageIsInstalledAndCanBeStarted)
{
    const fs::path marker = Work() / "started";
    // The product writes the path it was started by into the marker. This tells the installed copy
    // from the one in the source folder.
    const fs::path image = MakeImage("demo", "v1", "echo \"$0\" > '" + marker.string() + "'");

    ASSERT_EQ(Install(image), ProcessState::Success);

    EXPECT_THAT(Installed(), ElementsAre("demo"));
    EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v1");
    // The mask drops the setuid, setgid and sticky bits, so just the nine access bits are
    // compared.
    EXPECT_EQ(fs::status(Root() / "demo").permissions() & fs::all_all, fs::perms(0755));
    EXPECT_TRUE(support::LogContains(m_log, "install.sh: signature verified"));

    EXPECT_EQ(Util::GetApplicationsFolder(), Root());
    ASSERT_EQ(Run(Mode::Launch, "demo", Util::GetApplicationsFolder()), ProcessState::Success);
    // A successful launch alone is not taken as proof that the product ran, so the test waits for
    // its marker.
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
    // Adds a file to the sources of v1 and builds the image again under the same name, so that the
    // older version holds something the newer one lacks.
    support::WriteFile(Work() / "src-v1" / "demo" / "only-in-v1.txt", "old");
    support::MakeProductImage(Work() / "src-v1" / "demo", older);

    ASSERT_EQ(Install(older), ProcessState::Success);
    ASSERT_TRUE(fs::exists(Root() / "demo" / "only-in-v1.txt"));
    ASSERT_EQ(Install(newer), ProcessState::Success);

    EXPECT_THAT(Installed(), ElementsAre("demo"));
    EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v2");
    // An installation unpacked over the older one would keep this file.
    EXPECT_FALSE(fs::exists(Root() / "demo" / "only-in-v1.txt"));
}

// The work folder is named by the kernel's random source where there is one
// and by mktemp where there is none (here: hidden in a mount namespace of its
// own); either way the product is installed and nothing else is left.
TEST_F(InstallScriptsTest, WorkFolderIsMadeWithAndWithoutTheKernelsRandomNames)
{
    const fs::path image = MakeImage("demo", "v1");
    const std::string script = (Scripts() / "install.sh").string();
    // The order install.sh expects: image, folder of the image, product id. Environment settings
    // would follow as pairs of name and value.
    const std::vector<std::string> arguments = {script, image.string(), image.parent_path().string(), "demo"};
    for (const bool randomNames : {true, false}) {
        SCOPED_TRACE(randomNames ? "kernel's random names" : "no kernel's random names");
        // Without this the second round would find the product of the first and could pass without
        // installing anything.
        fs::remove_all(Root());
        support::ProgramResult result;
        if (randomNames) {
            result = support::RunProgram("/bin/sh", arguments);
        } else {
            // Creating a mount namespace can be forbidden, in containers for example. Trying it
            // with /bin/true tells that apart from a failure of the script.
            if (support::RunProgram("/usr/bin/unshare", {"--mount", "/bin/true"}).exitCode != 0) {
                GTEST_SKIP() << "no mount namespace here";
            }
            // After -c and its script, sh takes the next word as $0, here "hide", and the rest as
            // "$@". Without that extra word the path of install.sh would be lost. Reading the
            // hidden file gives nothing, as it is now /dev/null.
            std::vector<std::string> hidden = {
                "--mount", "/bin/sh", "-c",
                "mount --bind /dev/null /proc/sys/kernel/random/uuid && exec /bin/sh \"$@\"", "hide"};
            hidden.insert(hidden.end(), arguments.begin(), arguments.end());
            result = support::RunProgram("/usr/bin/unshare", hidden);
        }

        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_THAT(Installed(), ElementsAre("demo"));
        EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v1");
    }
}

TEST_F(InstallScriptsTest, ImagesThatFailTheChecksAreNotInstalled)
{
    const fs::path good = MakeImage("demo", "v1");
    const std::string goodBytes = support::ReadFile(good);
    const fs::path parts = Work() / "parts";
    support::WriteFile(parts / "demo" / "demo", "#!/bin/sh\n");
    support::WriteFile(parts / "other" / "other", "#!/bin/sh\n");
    support::WriteFile(parts / "escape", "x");

    // Each refusal ends with the same process state, so the message is what shows that the
    // intended check refused the image and not an earlier one.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"unsigned archive",
         [&](const fs::path& image) {
             ASSERT_EQ(
                 support::RunProgram("/usr/bin/tar", {"-czf", image.string(), "-C", parts.string(), "demo"}).exitCode,
                 0);
         },
         "carries no signature"},
        {"payload changed",
         [&](const fs::path& image) {
             std::string bytes = goodBytes;
             // Flips one bit near the start of the archive. The signature and the trailer at the
             // end stay whole, so a signature is found but does not match.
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
             ASSERT_EQ(
                 support::RunProgram("/usr/bin/tar", {"-czf", payload.string(), "-C", parts.string(), "demo", "other"})
                     .exitCode,
                 0);
             // Signed properly, so that the signature check passes and the check of the entries
             // has to refuse the image.
             support::SignArchive(payload, image);
         },
         "holds entries outside the folder demo"},
        {"entry leaving the folder",
         [&](const fs::path& image) {
             // The transform renames "escape" to "demo/../escape". That name starts with demo/ but
             // leads out of the folder, so looking at the first part of the name is not enough to
             // catch it.
             const fs::path payload = Work() / "escape.tgz";
             ASSERT_EQ(
                 support::RunProgram("/usr/bin/tar", {"-czf", payload.string(), "-C", parts.string(), "--transform",
                                                      "s,^escape$,demo/../escape,", "demo", "escape"})
                     .exitCode,
                 0);
             support::SignArchive(payload, image);
         },
         "cannot be unpacked inside the folder demo"},
        {"signed image of another product",
         [&](const fs::path& image) {
             support::MakeProductImage(support::MakeProductFolder(Work() / "src-other", "other", "exit 0", "x"), image);
         },
         "holds entries outside the folder demo"},
        {"missing image", [](const fs::path&) {}, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case names contain blanks, so these paths do too.
        const fs::path image = Work() / "bad" / (std::string(c.name) + ".img");
        fs::create_directories(image.parent_path());
        c.make(image);
        // A capture for this case alone, so that a message logged by an earlier case cannot
        // satisfy the check.
        support::LogCapture log;

        EXPECT_EQ(Install(image), ProcessState::UnknownError);

        EXPECT_TRUE(support::LogContains(log, c.message));
        // Installed lists work folders as well, so a refused image may not leave one behind.
        EXPECT_TRUE(Installed().empty());
        EXPECT_FALSE(fs::exists(m_root.Path() / "escape"));
    }
}

TEST_F(InstallScriptsTest, LauncherHandsEveryArgumentOnUnchanged)
{
    // These values would change if a shell parsed them a second time: blanks, a command
    // substitution, both kinds of quotes and a name that looks like an option. The file named in
    // the substitution would give away that it had been run.
    support::WriteFile(Work() / "config.ini", "[Mac_Environment]\n"
                                              "SPACED=two words\n"
                                              "QUOTED=$(touch /tmp/korvel-never) \"x\" 'y'\n"
                                              "-dash=--value\n");
    Settings::Set(Settings::ConfigFile, (Work() / "config.ini").string());
    // A stand-in for install.sh that records what it was given.
    support::WriteScript(Scripts() / "install.sh", "printf '%s\\0' \"$@\" > '" + (Work() / "args").string() +
                                                       "'\necho \"$KORVEL_USER_HOME\" > '" +
                                                       (Work() / "home").string() + "'\nexit 7");
    // The image is not created, as the recording script does not open it. The blank in its name
    // tests the launcher's quoting of paths.
    const fs::path image = Work() / "downloads" / "my image.img";

    EXPECT_EQ(Install(image), ProcessState::UnknownError);

    // Code 7 comes from the recording script and must pass through the launcher unchanged.
    EXPECT_TRUE(support::LogContains(m_log, "demo: process finished with exit code = 7, exit state = 1"));
    // The script ends each argument with a zero byte, so blanks and quotes within one cannot be
    // mistaken for a border between two.
    EXPECT_THAT(support::ReadArguments(Work() / "args"),
                ElementsAre(image.string(), image.parent_path().string(), "demo", "SPACED", "two words", "QUOTED",
                            "$(touch /tmp/korvel-never) \"x\" 'y'", "-dash", "--value"));
    EXPECT_EQ(support::ReadFile(Work() / "home"), m_home.path().string() + "\n");
    EXPECT_FALSE(fs::exists("/tmp/korvel-never"));
}

TEST_F(InstallScriptsTest, InstallationScriptFindsTheInstallationEnvironment)
{
    // Two entries, which the script must report as two values; the section header is not counted.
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
    // The sleep runs in the background as a child of the script. Stopping just the script would
    // leave it running for up to 300 seconds.
    support::WriteScript(hanging, "sleep 300 &\necho $! > '" + pidFile.string() + "'\nwait");

    const auto result = support::RunProgram(
        "/bin/sh", {(Scripts() / "adminRightsLauncher.scpt").string(), hanging.string(), "image", "folder"},
        {{"KORVEL_INSTALL_TIME_LIMIT", "1"}});

    // 124 is the code with which timeout reports that a command ran out of time.
    EXPECT_EQ(result.exitCode, 124) << result.output;
    const pid_t grandchild = support::ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // The process may take a moment to vanish after the launcher has returned, so this polls.
    EXPECT_TRUE(support::WaitUntil([&] { return support::ProcessGone(grandchild); }));
}

// 126 and 127 from the launcher mean "no administrator rights" (pkexec's
// codes), which the installer never retries by itself: a program of the
// chain that is missing, or a command of install.sh that cannot run (which
// the shell reports with 126 or 127), ends with other codes.
TEST_F(InstallScriptsTest, OnlyMissingAdministratorRightsEndTheLauncherWith126Or127)
{
    if (support::RunProgram("/usr/bin/unshare", {"--mount", "/bin/true"}).exitCode != 0) {
        GTEST_SKIP() << "no mount namespace here";
    }
    const fs::path image = MakeImage("demo", "v1");
    struct Case {
        const char* hidden; // replaced by /dev/null, which cannot be run
        int exitCode;
    };
    // The shell reports a command it may not execute with 126. The runs must end with codes of
    // their own instead: 7 without truncate and 1 without timeout.
    const Case cases[] = {{"/usr/bin/truncate", 7}, {"/usr/bin/timeout", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        // The hidden program takes the place of $0, so the mount covers it while "$@" holds just
        // the launcher and its arguments. Private propagation keeps the mount from showing up
        // outside the new namespace.
        const auto result = support::RunProgram(
            "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind /dev/null \"$0\" && exec /bin/sh \"$@\"", c.hidden,
                                 (Scripts() / "adminRightsLauncher.scpt").string(), (Scripts() / "install.sh").string(),
                                 image.string(), image.parent_path().string(), "demo"});

        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(Installed().empty());
    }
}

TEST_F(InstallScriptsTest, InstallRootIsIgnoredWhenStartedThroughPkexec)
{
    // An unsigned image: the script stops before it writes anywhere.
    const fs::path image = Work() / "unsigned.img";
    support::WriteFile(image, "not an image");

    // pkexec sets PKEXEC_UID for the program it starts, so the script behaves as if started that
    // way. The fixture has KORVEL_INSTALL_ROOT set too; if it counted here, the caller's
    // environment would decide where root writes.
    const auto result =
        support::RunProgram("/bin/sh", {(Scripts() / "install.sh").string(), image.string(), Work().string(), "demo"},
                            {{"PKEXEC_UID", "1000"}});

    // The refused image ends the script with 5, and the notice about the variable must be printed
    // even so.
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_THAT(result.output, HasSubstr("KORVEL_INSTALL_ROOT ignored"));
}

// One rule for the installation folder: the installer starts a product from
// the folder that install.sh installed it into, for root and for a normal
// user, with and without KORVEL_INSTALL_ROOT.
TEST_F(InstallScriptsTest, InstallerStartsProductsFromTheFolderTheScriptInstallsInto)
{
    if (support::RunProgram("/usr/bin/unshare", {"--mount", "/bin/true"}).exitCode != 0) {
        GTEST_SKIP() << "no mount namespace here";
    }
    const fs::path image = MakeImage("demo", "v1");
    // Given in the variable for the normal user, whose setting must be ignored, so this folder may
    // not come into being in either round.
    const fs::path normalUserFolder = Work() / "normal-user-root";
    for (const bool root : {true, false}) {
        for (const bool variableSet : {true, false}) {
            SCOPED_TRACE(std::string(root ? "root" : "a normal user") + (variableSet ? ", variable set" : ""));
            // The variable of the installer's environment.
            m_installRoot.Set(variableSet ? std::optional<std::string>((root ? Root() : normalUserFolder).string())
                                          : std::nullopt);
            // Passing 1000 asks for a normal user's folder although the test itself runs as root.
            // It matches the PKEXEC_UID set below.
            const fs::path startsFrom = root ? Util::GetApplicationsFolder() : Util::GetApplicationsFolder(1000, 1000);

            // As root the launcher runs the script directly with the
            // installer's environment. A normal user's installation runs it
            // through pkexec, which names the user in PKEXEC_UID (and would
            // drop the variable; here the script sees it and must ignore it).
            // In a mount namespace of its own with an empty /opt, so that the
            // system's stays untouched.
            std::vector<std::string> command = {"--mount", "--propagation",
                                                "private", "/bin/sh",
                                                "-c",      "mount -t tmpfs korvel-test /opt && exec /bin/sh \"$@\"",
                                                "sh"};
            std::map<std::string, std::string> environment;
            if (root) {
                command.push_back((Scripts() / "adminRightsLauncher.scpt").string());
            } else {
                environment["PKEXEC_UID"] = "1000";
            }
            // For root these follow the launcher and are its arguments. For the normal user
            // install.sh is itself the script that sh runs.
            for (const std::string& argument : {(Scripts() / "install.sh").string(), image.string(),
                                                image.parent_path().string(), std::string("demo")}) {
                command.push_back(argument);
            }
            const auto result = support::RunProgram("/usr/bin/unshare", command, environment);

            EXPECT_EQ(result.exitCode, 0) << result.output;
            // Compares the folder the script names with the one the installer would start from,
            // which is the rule under test.
            EXPECT_THAT(result.output,
                        HasSubstr("install.sh: installed demo into " + (startsFrom / "demo").string() + "\n"));
            // Files below /opt went into the tmpfs of a namespace that ended with the command, so
            // they cannot be read here and the message has to do.
            if (startsFrom != "/opt") {
                EXPECT_EQ(support::ReadFile(startsFrom / "demo" / "data.txt"), "v1");
            }
        }
    }
    EXPECT_FALSE(fs::exists(normalUserFolder));
}

TEST_F(InstallScriptsTest, InstallationScriptRefusesWrongUsage)
{
    // The first cases have too few arguments or a name without its value. The others have an id
    // that is not a plain product folder name: empty, the parent folder, a path, and a hidden name
    // of the form .korvel-install.x.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"image"},
                                                         {"image", "folder"},
                                                         {"image", "folder", "demo", "KEY"},
                                                         {"image", "folder", ""},
                                                         {"image", "folder", ".."},
                                                         {"image", "folder", "a/b"},
                                                         {"image", "folder", ".korvel-install.x"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> argv{(Scripts() / "install.sh").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The argument "image" need not name a file: usage is judged first and ends with 2.
        EXPECT_EQ(support::RunProgram("/bin/sh", argv).exitCode, 2);
    }
}

TEST_F(InstallScriptsTest, CraftedImagesInstallWithPlainModesOrAreRefused)
{
    struct Case {
        const char* name;
        // Adds the crafted entry to the product folder <parts>/demo.
        std::function<void(const fs::path& folder)> craft;
        // The mode the entry is installed with, or nothing when the image is refused.
        const char* entry;
        std::optional<fs::perms> installedMode;
    };
    // chmod is used because it sets the bits as given, while modes asked for on creation are cut
    // by the umask.
    const auto mode = [](const fs::path& path, mode_t bits) { ASSERT_EQ(::chmod(path.c_str(), bits), 0); };
    // Installing drops the setuid, setgid and sticky bits and the write access of group and
    // others. So 06755 becomes 0755, 0666 becomes 0644 and 03777 becomes 0755. Entries that are
    // neither files nor folders make the whole image be refused.
    const Case cases[] = {
        {"setuid and setgid program",
         [&](const fs::path& folder) {
             support::WriteScript(folder / "tool", "exit 0");
             mode(folder / "tool", 06755);
         },
         "tool", fs::perms(0755)},
        {"world-writable file",
         [&](const fs::path& folder) {
             support::WriteFile(folder / "shared.txt", "x");
             mode(folder / "shared.txt", 0666);
         },
         "shared.txt", fs::perms(0644)},
        {"world-writable sticky setgid folder",
         [&](const fs::path& folder) {
             fs::create_directories(folder / "cache");
             mode(folder / "cache", 03777);
         },
         "cache", fs::perms(0755)},
        {"world-writable product folder", [&](const fs::path& folder) { mode(folder, 0777); }, "", fs::perms(0755)},
        {"character device",
         [](const fs::path& folder) {
             // Creating a device node needs root, which SetUp has made sure of. 1, 3 is the null
             // device on Linux.
             ASSERT_EQ(::mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         "null", std::nullopt},
        {"block device",
         [](const fs::path& folder) {
             ASSERT_EQ(::mknod((folder / "disk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
         },
         "disk", std::nullopt},
        {"FIFO", [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0); }, "pipe",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path parts = Work() / "crafted" / c.name;
        const fs::path folder = support::MakeProductFolder(parts, "demo", "exit 0", "v1");
        c.craft(folder);
        // The image tool cannot be used here, since it writes plain modes itself and refuses a
        // FIFO.
        const fs::path image = SignFolderAsIs(parts, "demo", Work() / "crafted" / (std::string(c.name) + ".img"));
        support::LogCapture log;

        const ProcessState state = Install(image);

        if (c.installedMode) {
            ASSERT_EQ(state, ProcessState::Success);
            // An empty entry name makes this the product folder itself.
            const fs::path installed = Root() / "demo" / c.entry;
            EXPECT_EQ(fs::symlink_status(installed).permissions(), *c.installedMode);
            struct stat info {};
            ASSERT_EQ(::lstat(installed.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u);
            // The mask joins the setuid, setgid and sticky bits (07000) with write access for
            // group and others (0022). The crafted 03777 would leave 03022 here, while 0755 leaves
            // 0.
            EXPECT_EQ(info.st_mode & 07022, 0u);
        } else {
            EXPECT_EQ(state, ProcessState::UnknownError);
            EXPECT_TRUE(support::LogContains(log, "holds a device node, FIFO or socket"));
        }
        EXPECT_EQ(Installed(), c.installedMode ? std::vector<std::string>{"demo"} : std::vector<std::string>{});
        // The next case must start with nothing installed, or a refused image would seem to have
        // been installed.
        fs::remove_all(Root());
    }
}

TEST_F(InstallScriptsTest, ImageToolWritesPlainModes)
{
    const fs::path folder = support::MakeProductFolder(Work() / "src", "demo", "exit 0", "v1");
    // None of these modes may reach the archive. The tool has to add rights as well as remove
    // them: 04777 turns into 0755, but 0600 turns into 0644.
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    ASSERT_EQ(::chmod((folder / "demo").c_str(), 04777), 0);
    ASSERT_EQ(::chmod((folder / "data.txt").c_str(), 0600), 0);
    support::MakeProductImage(folder, Work() / "demo.img");

    // The image's archive, listed as tar reads it: mode, owner, size, date, time, name.
    const fs::path payload = Work() / "payload.tgz";
    const std::string image = support::ReadFile(Work() / "demo.img");
    // An image is the archive, then the signature, then a trailer that begins with the length of
    // the signature.
    const std::string trailer = image.substr(image.size() - Util::ProductImageFormat::kTrailerSize,
                                             Util::ProductImageFormat::kSignatureLengthSize);
    std::uint64_t signatureSize = 0;
    for (const char byte : trailer) {
        // Highest byte first: a length field that is zero up to its last two bytes 01 and 02 gives
        // 1 * 256 + 2 = 258. The cast keeps a byte of 0x80 or more from being widened as a
        // negative number.
        signatureSize = (signatureSize << 8) | static_cast<unsigned char>(byte);
    }
    support::WriteFile(payload, image.substr(0, image.size() - Util::ProductImageFormat::kTrailerSize - signatureSize));
    const auto listing = support::RunProgram("/usr/bin/tar", {"-tvzf", payload.string()});
    ASSERT_EQ(listing.exitCode, 0);
    std::map<std::string, std::string> modes;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        // The first ten characters of a line are the type and the mode. The name is taken from
        // behind the last blank, which works because no name here contains one.
        modes[line.substr(line.rfind(' ') + 1)] = line.substr(0, 10);
    }
    EXPECT_EQ(modes["demo/"], "drwxr-xr-x");
    EXPECT_EQ(modes["demo/demo"], "-rwxr-xr-x");
    EXPECT_EQ(modes["demo/data.txt"], "-rw-r--r--");

    // The tool must refuse a FIFO when the image is built, before install.sh would get to see it.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    EXPECT_THROW(support::MakeProductImage(folder, Work() / "refused.img"), std::runtime_error);
}

// The installer's side of the output pipe, for the tests where it goes away.
class LauncherRun {
public:
    LauncherRun(const fs::path& scripts, const fs::path& image, const std::string& id,
                const std::map<std::string, std::string>& environment)
    {
        // A copy of the test's own environment with the extra values on top, so the installation
        // folder set by the fixture reaches the script as well.
        bp::environment childEnvironment = boost::this_process::environment();
        for (const auto& value : environment) {
            childEnvironment.set(value.first, value.second);
        }
        // As the runner keeps it: the reading end stays with this process.
        ::fcntl(m_output.native_source(), F_SETFD, FD_CLOEXEC);
        // The child starts here and not in an initialiser, because the reading end has to be
        // marked close-on-exec first. A child that inherited that end would keep the pipe readable
        // after CloseOutput.
        m_child.emplace(bp::exe = "/bin/sh",
                        bp::args = {(scripts / "adminRightsLauncher.scpt").string(), (scripts / "install.sh").string(),
                                    image.string(), image.parent_path().string(), id},
                        bp::std_in<bp::null, (bp::std_out & bp::std_err)> m_output, childEnvironment);
        ::close(m_output.native_sink());
        // This process has closed its writing end, since holding it would keep ReadUntil from
        // seeing the end of the output. The -1 stops the pipe object from closing the same
        // descriptor number again.
        m_output.assign_sink(-1);
    }

    // Reads the output until it holds the text; false when it ends first.
    bool ReadUntil(const std::string& text)
    {
        char buffer[256];
        // Searches everything read so far, so a text split between two reads is found as well.
        while (m_read.find(text) == std::string::npos) {
            const ssize_t count = ::read(m_output.native_source(), buffer, sizeof(buffer));
            // 0 means that the last writer has closed the pipe, a negative count that reading
            // failed.
            if (count <= 0) {
                return false;
            }
            m_read.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }

    // The installer goes away: nobody reads the output any more.
    void CloseOutput()
    {
        ::close(m_output.native_source());
        // With no reader left, the next write of the launcher or the script raises SIGPIPE or
        // fails with EPIPE.
        m_output.assign_source(-1);
    }

    // Reads nothing while it waits. A child that fills the pipe would block for good while the
    // reading end is open, so call CloseOutput first.
    int Wait()
    {
        m_child->wait();
        return m_child->exit_code();
    }

private:
    bp::pipe m_output;
    std::optional<bp::child> m_child;
    std::string m_read;
};

TEST_F(InstallScriptsTest, InstallerThatGoesAwayLeavesThePreviousInstallationAndNothingElse)
{
    ASSERT_EQ(Install(MakeImage("demo", "v1")), ProcessState::Success);
    // Large enough that unpacking takes a while after the signature check.
    const fs::path folder = support::MakeProductFolder(Work() / "src-v2", "demo", "exit 0", "v2");
    {
        // Pseudo-random words hardly compress, so the archive stays close to 16 MiB; zeros would
        // shrink to almost nothing and unpack at once. The fixed seed gives the same bytes on
        // every run.
        std::mt19937 random(7);
        std::ofstream padding((folder / "padding.bin").string(), std::ios::binary);
        for (int i = 0; i < 16 * 1024 * 1024 / 4; ++i) {
            const std::uint32_t word = random();
            padding.write(reinterpret_cast<const char*>(&word), sizeof(word));
        }
    }
    const fs::path newer = Work() / "downloads" / "demo-v2.img";
    support::MakeProductImage(folder, newer);

    // The installer ends before the script writes its first line, or while it unpacks.
    for (const std::string goneAfter : {"", "install.sh: signature verified"}) {
        SCOPED_TRACE("gone after '" + goneAfter + "'");
        support::ScratchFolder temp;
        // TMPDIR leads to an empty folder made for this round, so temporary files left behind can
        // be noticed.
        LauncherRun run(Scripts(), newer, "demo", {{"TMPDIR", temp.Path().string()}});
        if (goneAfter.empty()) {
            run.CloseOutput();
        } else {
            // Waiting for the message ties the break to the script's progress and not to a time
            // that depends on the machine.
            ASSERT_TRUE(run.ReadUntil(goneAfter));
            run.CloseOutput();
        }

        // Both moments must end with the same code and with v1 untouched.
        EXPECT_EQ(run.Wait(), 8);

        // This also rules out a work folder with a half unpacked v2.
        EXPECT_THAT(Installed(), ElementsAre("demo"));
        EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v1");
        EXPECT_TRUE(fs::is_empty(temp.Path()));
    }
}

TEST_F(InstallScriptsTest, StopBetweenTheTwoMovesPutsThePreviousInstallationBack)
{
    ASSERT_EQ(Install(MakeImage("demo", "v1")), ProcessState::Success);
    const fs::path newer = MakeImage("demo", "v2");

    // The script gets SIGTERM where it would move the new folder into place,
    // after the previous installation was moved aside.
    const auto result = support::RunProgram(
        "/bin/sh", {(Scripts() / "install.sh").string(), newer.string(), newer.parent_path().string(), "demo"},
        {{"LD_PRELOAD", KORVEL_STOP_BEFORE_RENAME}, {"KORVEL_STOP_BEFORE_RENAME_OF", "/new/demo"}});

    // The script has to catch the signal and end with its own code; a shell killed by SIGTERM
    // would be seen as 128 + 15 = 143.
    EXPECT_EQ(result.exitCode, 130) << result.output;
    // Shows that the stop came at the second move. A script stopped earlier would pass the checks
    // below without having put anything back, as v1 would not have been moved yet.
    EXPECT_THAT(result.output, HasSubstr("moving demo into place"));
    EXPECT_THAT(Installed(), ElementsAre("demo"));
    EXPECT_EQ(support::ReadFile(Root() / "demo" / "data.txt"), "v1");
}

} // namespace
} // namespace Korvel
