/*
 * Feeds small ini texts to ConfigParser, from a file or from a TestServer, and compares what it
 * tells its observer with expected lines of text. RecordingObserver turns the callbacks into
 * strings in call order, so a whole run can be compared as one Reports value. The fixture owns the
 * observer, the tracker and the list of settings; a test points ConfigFile or ConfigUrl at its
 * input before Start. A file has been read to its end when Start returns, while a download needs
 * DoMainThreadWork called until Ready or Error arrives.
 */
#include "logic/ConfigParser.h"

#include "logic/tests/RunFolderCleanup.h"
#include "logic/tests/WorkPump.h"
#include "support/ClearedSettings.h"
#include "support/Files.h"
#include "support/RecordingTracker.h"
#include "support/RedirectServers.h"
#include "support/TestServer.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashReporter.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Korvel {
namespace {

namespace fs = boost::filesystem;
using Test::Answer;
using Test::ClearedSettings;
using Test::ReadFile;
using Test::RecordingTracker;
using Test::RemoveRunFolderFiles;
using Test::RunFolderFiles;
using Test::TestServer;
using Test::TrackedEvent;
using Test::WorkPump;
using Reports = std::vector<std::string>;

// Angle brackets keep spaces inside a piece and empty pieces visible: {"one two", "three"} becomes
// <one two> <three>, and an empty list becomes an empty string. The separator is left out while
// text is empty, which holds just before the first piece, since even an empty piece adds <>.
std::string Join(const std::vector<std::string>& pieces, const char* separator = " ")
{
    std::string text;
    for (const std::string& piece : pieces) {
        text += (text.empty() ? "" : separator) + ("<" + piece + ">");
    }
    return text;
}

// The parentheses stay when a part is empty: id "a" without arguments reads a(), and an empty id
// with the argument z reads (<z>).
std::string Describe(const StartItem& item)
{
    return item.id + "(" + Join(item.args) + ")";
}

// Every field that the reader fills, in one line, so a whole report reads as
// one row of a table.
std::string Describe(const InstallerItem& item)
{
    std::string search;
    for (const auto& entry : item.searchInstalled) {
        search += "[" + entry.first + "=" + entry.second + "]";
    }
    // Items follow one another without a separator, as the closing parenthesis ends each: app(<-x>
    // <-y>)(<z>) is two items, the second with an empty id.
    std::string run;
    for (const StartItem& start : item.runInstalled) {
        run += Describe(start);
    }
    return "id=" + item.id + " url=" + item.url + " order=" + std::to_string(item.installOrder) +
           " name=" + item.displayName + " args=" + Join(item.installArgs) + " search=" + search + " run=" + run +
           " arch=" + (item.archDependent ? "1" : "0");
}

class RecordingObserver : public IConfigParserObserver {
public:
    Reports reports;
    // The items themselves, for checks on fields that Describe leaves out, such as status and
    // lastProcessState.
    std::vector<InstallerItem> installers;

    // True once the latest report closes a run; RunDownload pumps until then. The empty test comes
    // first because back() on an empty vector is undefined.
    bool Finished() const { return !reports.empty() && (reports.back() == "Ready" || reports.back() == "Error"); }

    void OnBuildNameParsed(const std::string& name) override { reports.push_back("BuildName " + name); }
    void OnModuleNameParsed(const std::string& name) override { reports.push_back("ModuleName " + name); }
    void OnInstallerParsed(InstallerItem&& item) override
    {
        // Described before the move below, which leaves the item's contents unspecified.
        reports.push_back("Installer " + Describe(item));
        installers.push_back(std::move(item));
    }
    void OnProductParametersParsed(ProductParameters&& parameters) override
    {
        // Entries appear in the container's order and not in the file's: the row
        // ProductParametersReported writes bundle_name before Key, yet expects [Key=1] first.
        std::string params;
        for (const auto& entry : parameters.params) {
            params += "[" + entry.first + "=" + entry.second + "]";
        }
        reports.push_back("Parameters " + parameters.id + " " + parameters.configFileName + " " + params);
    }
    void OnSplashImageParsed(ISplash::Page page, std::string&& url) override
    {
        // The page is written as its enum number, so the expected texts depend on the values in
        // ISplash::Page: start reads 1, progress 4, wait 5 and ready 6.
        reports.push_back("Splash " + std::to_string(static_cast<int>(page)) + " " + url);
    }
    void OnRunInstalledParsed(StartItem&& item) override { reports.push_back("RunInstalled " + Describe(item)); }
    void OnStartParsed(StartItem&& item) override { reports.push_back("Start " + Describe(item)); }
    void OnAutostartParsed(bool autostart) override
    {
        reports.push_back(std::string("Autostart ") + (autostart ? "true" : "false"));
    }
    void OnStatisticsParsed(const std::string& url, const std::string& id) override
    {
        // The bar shows which value is empty: a section with a url alone ends in the bar, and one
        // with neither reads "Statistics |".
        reports.push_back("Statistics " + url + "|" + id);
    }
    void OnConfigReady() override { reports.push_back("Ready"); }
    void OnConfigError() override { reports.push_back("Error"); }
};

// The configuration copies in the per-run folder.
std::vector<fs::path> IniCopies()
{
    return RunFolderFiles(".ini");
}

// Shared by the file and download tests. GoogleTest builds a new fixture object for each test, so
// the observer and tracker start empty; within one test that runs several texts, they keep what
// came before until the test resets them.
class ConfigParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each percent sign becomes a random hexadecimal digit, so test processes running side by
        // side do not share a folder.
        m_folder = fs::temp_directory_path() / fs::unique_path("korvel-config-%%%%-%%%%");
        fs::create_directories(m_folder);
    }

    void TearDown() override
    {
        // With an error_code, a failed removal is not thrown, so the clean-up of the run folder
        // below still takes place.
        boost::system::error_code ignored;
        fs::remove_all(m_folder, ignored);
        // Copies made by the parser lie outside m_folder. Left behind, they would break the tests
        // that expect IniCopies to be empty.
        RemoveRunFolderFiles(".ini");
    }

    // Writes the text as the configuration file and names it in ConfigFile.
    fs::path UseConfigFile(const std::string& text)
    {
        const fs::path path = m_folder / "config.ini";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a parser opens it. Binary mode keeps line ends and control bytes as written.
        std::ofstream(path.string(), std::ios::binary) << text;
        Settings::Set(Settings::ConfigFile, path.string());
        return path;
    }

    // Reads a configuration file to its end; the reports are complete when Start returns.
    // The echo of the text is kept out of the test's output.
    Reports ParseFile(const std::string& text)
    {
        UseConfigFile(text);
        ConfigParser parser(observer, tracker);
        ::testing::internal::CaptureStdout();
        parser.Start();
        ::testing::internal::GetCapturedStdout();
        // Returns all that the observer has recorded so far. Nothing is cleared here, so a test
        // that parses several texts empties observer.reports between them.
        return observer.reports;
    }

    // Downloads the configuration and delivers its events until the reader is done.
    void RunDownload()
    {
        // Declared before the parser, which is given its signal, so the pump is destroyed after
        // the parser.
        WorkPump pump;
        ConfigParser parser(observer, tracker, pump.Signal());
        parser.Start();
        // A failed ASSERT leaves this function alone; the calling test carries on with its own
        // checks. It also requires the function to return void.
        ASSERT_TRUE(pump.RunUntil([&] { parser.DoMainThreadWork(); }, [&] { return observer.Finished(); }));
    }

    // Covers the settings that the tests set or read back, so that no value carries over from one
    // test to the next. A test that uses a further setting needs it listed here.
    ClearedSettings m_settings{Settings::ConfigFile, Settings::ConfigUrl,    Settings::StagingValue,
                               Settings::DebugInfo,  Settings::TestCrash,    Settings::ProductVersion,
                               Settings::BundleName, Settings::BundleVersion};
    RecordingObserver observer;
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    fs::path m_folder;
};

// ---- sections and keys, read from a file ----

struct SectionCase {
    // Becomes the last part of the test's name, so it must be unique in the table, not empty, and
    // made of ASCII letters and digits.
    const char* name;
    const char* text;
    // Ends in Ready or Error in each row. Sections read before a bad value stay reported: with
    // install_order=first in the second section, the first still gives "Statistics u|i", then
    // Error follows and the third section is not reported. Text that is malformed as a whole gives
    // Error alone, even when a complete section precedes the broken line.
    Reports reports;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failure would print the bytes
// of the struct in place of the case's name.
void PrintTo(const SectionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfigSectionsTest : public ConfigParserTest, public ::testing::WithParamInterface<SectionCase> {};

// What Describe gives for an installer section in which no key took effect. It must stand above
// the table, which copies it during static initialization, and that runs in order of definition
// within a source file.
const std::string kDefaultInstaller = "Installer id= url= order=0 name= args= search= run= arch=0";

// A key repeated in the same spelling is an error (DuplicateKeyEndsInError), so rows about
// repeated keys vary the letter case or the separator, as in id and ID. What a repeat does depends
// on the key: a later id, url or install_args replaces the earlier one, a search_installed_mac
// entry keeps its first value, and args in a start section add one more argument to the latest id.
// Arguments met before an id are dropped. Sections, unlike keys, may repeat under one spelling,
// and they report in file order.
const SectionCase kSectionCases[] = {
    {"EmptyTextIsReady", "", {"Ready"}},
    {"CommentsOnlyIsReady", "; nothing\n# here\n", {"Ready"}},
    {"SectionNamesMatchInAnyCase",
     "[installer]\nid=a\n[INSTALLER]\nid=b\n[unknown]\nid=c\n",
     {"Installer id=a url= order=0 name= args= search= run= arch=0",
      "Installer id=b url= order=0 name= args= search= run= arch=0", "Ready"}},
    {"InstallerWithoutKnownKeysHasDefaults", "[Installer]\nsomething=else\n", {kDefaultInstaller, "Ready"}},
    {"EmptySectionYieldsNothing", "[Installer]\n[Statistics]\nurl=u\nid=i\n", {"Statistics u|i", "Ready"}},
    {"InstallerKeysInAnyCase",
     "[Installer]\nID=p\nUrl=http://x/p.dmg\nDisplay_Name=Product P\ninstall_ORDER=3\n",
     {"Installer id=p url=http://x/p.dmg order=3 name=Product P args= search= run= arch=0", "Ready"}},
    {"LaterIdReplacesEarlier",
     "[Installer]\nid=first\nID=second\n",
     {"Installer id=second url= order=0 name= args= search= run= arch=0", "Ready"}},
    {"InstallArgsReplaceShortcutFlag",
     "[Installer]\nsuppress_desktop_shortcuts=true\ninstall_args=-a -b\n",
     {"Installer id= url= order=0 name= args=<-a> <-b> search= run= arch=0", "Ready"}},
    {"ShortcutFlagEndsArgs",
     "[Installer]\ninstall_args=-a\nsuppress_desktop_shortcuts=TRUE\n",
     {"Installer id= url= order=0 name= args=<-a> </DISABLE_SHORTCUTS> search= run= arch=0", "Ready"}},
    {"ShortcutFlagOnlyForTrue", "[Installer]\nsuppress_desktop_shortcuts=yes\n", {kDefaultInstaller, "Ready"}},
    {"InstallArgsDropEmptyPieces",
     "[Installer]\ninstall_args=  a   b  c\n",
     {"Installer id= url= order=0 name= args=<a> <b> <c> search= run= arch=0", "Ready"}},
    {"EmptyInstallArgsGiveEmptyList", "[Installer]\ninstall_args=\n", {kDefaultInstaller, "Ready"}},
    {"InstallOrderStopsAtFirstNonDigit",
     "[Installer]\ninstall_order=12abc\n",
     {"Installer id= url= order=12 name= args= search= run= arch=0", "Ready"}},
    {"InstallOrderMayBeNegative",
     "[Installer]\ninstall_order=-7\n",
     {"Installer id= url= order=-7 name= args= search= run= arch=0", "Ready"}},
    {"InstallOrderWithoutDigitsEndsInError",
     "[Statistics]\nurl=u\nid=i\n[Installer]\nid=a\ninstall_order=first\n[Installer]\nid=b\n",
     {"Statistics u|i", "Error"}},
    {"InstallOrderOutOfRangeEndsInError", "[Installer]\ninstall_order=99999999999\n", {"Error"}},
    {"AutodetectArchOnlyForTrue",
     "[Installer]\nautodetect_arch=TRUE\nAutodetect_Arch=false\n",
     {"Installer id= url= order=0 name= args= search= run= arch=1", "Ready"}},
    {"AutodetectArchIgnoresOtherValues", "[Installer]\nautodetect_arch=1\n", {kDefaultInstaller, "Ready"}},
    {"SearchInstalledFirstOccurrenceWins",
     "[Installer]\nsearch_installed_mac_Key=one\nSEARCH_INSTALLED_MAC_Key=two\nsearch_installed_mac.key=three\n",
     {"Installer id= url= order=0 name= args= search=[Key=one][key=three] run= arch=0", "Ready"}},
    {"SearchInstalledNameMayBeEmpty",
     "[Installer]\nsearch_installed_mac_=x\nsearch_installed_mac=y\n",
     {"Installer id= url= order=0 name= args= search=[=x] run= arch=0", "Ready"}},
    {"SearchInstalledOfOtherSystemsIgnored", "[Installer]\nsearch_installed_win_Key=x\n", {kDefaultInstaller, "Ready"}},
    {"RunInstalledItemsWithArgs",
     "[Installer]\nRun_installed_args=dropped\nrun_installed_id=app\nrun_installed_args=-x  -y\n"
     "RUN_INSTALLED.ID=\nrun_installed.args=z\nrun_installed_other=1\n",
     {"Installer id= url= order=0 name= args= search= run=app(<-x> <-y>)(<z>) arch=0", "Ready"}},
    {"ProductKeys",
     "[Product]\nbuild_name=web\nMODULE_NAME=mod\nother=1\n",
     {"BuildName web", "ModuleName mod", "Ready"}},
    {"ProductParametersReported",
     "[ProductParameters]\nid=p\nconfig_file_name=p.json\nbundle_name=B\nKey=1\nkey=2\nzeta=3\n",
     {"Parameters p p.json [Key=1][bundle_name=B][key=2][zeta=3]", "Ready"}},
    {"ProductParametersWithoutFileNameDropped", "[ProductParameters]\nid=p\nKey=1\n", {"Ready"}},
    {"ProductParametersWithoutIdDropped", "[ProductParameters]\nconfig_file_name=p.json\n", {"Ready"}},
    {"SplashPagesInFileOrder",
     "[Splash]\nready=r.png\nSTART=s.png\nother=o.png\nprogress=p.png\nWait=w.png\n",
     {"Splash 6 r.png", "Splash 1 s.png", "Splash 4 p.png", "Splash 5 w.png", "Ready"}},
    {"StatisticsLaterKeyReplaces", "[Statistics]\nurl=a\nURL=b\nid=c\n", {"Statistics b|c", "Ready"}},
    {"StatisticsWithOnlyUrl", "[Statistics]\nurl=http://stats\n", {"Statistics http://stats|", "Ready"}},
    {"StartItems",
     "[Start]\nargs=dropped\nid=a\nARGS=one two\nArgs=three\nID=b\n",
     {"Start a(<one two> <three>)", "Start b()", "Ready"}},
    {"StartArgsWithoutIdReportNothing", "[Start]\nargs=x\n", {"Ready"}},
    {"AutostartReportedWhenMet", "[Start]\nid=a\nautostart=TRUE\n", {"Autostart true", "Start a()", "Ready"}},
    {"AutostartOtherValueIsFalse",
     "[RunInstalled]\nautostart=yes\nid=r\nargs=-q\n",
     {"Autostart false", "RunInstalled r(<-q>)", "Ready"}},
    {"RepeatedSectionsInFileOrder",
     "[Start]\nid=a\n[RunInstalled]\nid=b\n[Start]\nid=c\n",
     {"Start a()", "RunInstalled b()", "Start c()", "Ready"}},
    {"TopLevelStatisticsLine", "Statistics=1\n[Start]\nid=a\n", {"Statistics |", "Start a()", "Ready"}},
    {"TopLevelInstallerLine", "installer=1\n", {kDefaultInstaller, "Ready"}},
    {"MalformedTextEndsInError", "[Statistics]\nurl=u\nid=i\n[Installer\nid=a\n", {"Error"}},
    {"DuplicateKeyEndsInError", "[Start]\nid=a\nid=b\n", {"Error"}},
};

TEST_P(ConfigSectionsTest, ReportsInFileOrder)
{
    // The whole lists are compared, so an additional, absent or reordered report fails as well.
    EXPECT_EQ(ParseFile(GetParam().text), GetParam().reports);
}

// The generator names a test after its case, as in
// Sections/ConfigSectionsTest.ReportsInFileOrder/StartItems, where GoogleTest would otherwise use
// the row's index.
INSTANTIATE_TEST_SUITE_P(Sections, ConfigSectionsTest, ::testing::ValuesIn(kSectionCases),
                         [](const ::testing::TestParamInfo<SectionCase>& info) { return info.param.name; });

// ---- settings made by the readers ----

struct SettingCase {
    const char* text;
    Settings::ID id;
    std::string value;
};

// Settings are stored even when the section itself yields no report: [ProductParameters] with
// bundle_name alone lacks an id and a file name, so its record is dropped, yet BundleName is set.
// When two sections set the same value, the later one wins, so the last case expects B and not A.
TEST_F(ConfigParserTest, SectionsSetSettings)
{
    const SettingCase cases[] = {
        {"[Product]\nversion=2.3.4\n", Settings::ProductVersion, "2.3.4"},
        {"[ProductParameters]\nbundle_name=Dropped record\n", Settings::BundleName, "Dropped record"},
        {"[ProductParameters]\nBUNDLE_VERSION=9\n", Settings::BundleVersion, "9"},
        {"[mac_environment]\nbundle_name=Env\n", Settings::BundleName, "Env"},
        {"[Mac_Environment]\nbundle_version=1.0\nbundle_Version=1.1\n", Settings::BundleVersion, "1.1"},
        {"[ProductParameters]\nbundle_name=A\n[Mac_Environment]\nbundle_name=B\n", Settings::BundleName, "B"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Several cases read the same setting, so a value left by the case before could hide that
        // nothing was written. This must come before ParseFile, which sets ConfigFile anew.
        m_settings.Clear();
        observer.reports.clear();
        EXPECT_EQ(ParseFile(c.text), Reports{"Ready"});
        EXPECT_EQ(StrictSetting<std::string>(c.id), c.value);
    }
}

// The value here is "no" and the flag is still set: the key's presence is enough, unlike
// suppress_desktop_shortcuts, which needs true.
TEST_F(ConfigParserTest, TestingCrashKeySetsCrashTest)
{
    ParseFile("[Testing]\ncrash=no\n");
    EXPECT_TRUE(StrictSetting<bool>(Settings::TestCrash));
}

TEST_F(ConfigParserTest, InstallerRecordCarriesEveryField)
{
    // The part of the key after search_installed_mac_ becomes the entry's name, so the lookup
    // below uses uninstall_registry_key_name. The empty run_installed_id still opens an item,
    // which then takes the --first-run argument.
    ParseFile("[Installer]\nid=p\nurl=u\nsearch_installed_mac_uninstall_registry_key_name=P App\n"
              "run_installed_id=\nrun_installed_args=--first-run\n");
    // ASSERT and not EXPECT, because indexing an empty vector on the next line would be undefined.
    ASSERT_EQ(observer.installers.size(), 1u);
    const InstallerItem& item = observer.installers[0];
    EXPECT_EQ(item.searchInstalled.at("uninstall_registry_key_name"), "P App");
    ASSERT_EQ(item.runInstalled.size(), 1u);
    EXPECT_EQ(item.runInstalled[0].id, "");
    // No key in the text sets this field or the next; both checks pin the state in which a newly
    // read item is handed over.
    EXPECT_EQ(item.status, InstallerItem::Pending);
    EXPECT_EQ(item.lastProcessState, IProcessExecutorObserver::Undefined);
}

TEST_F(ConfigParserTest, IncompleteStatisticsSectionIsReportedAsAnException)
{
    EXPECT_EQ(ParseFile("[Statistics]\nurl=http://stats\n"), (Reports{"Statistics http://stats|", "Ready"}));
    const std::vector<std::string> exceptions = CrashHandler::CrashReporter::Instance().Exceptions();
    ASSERT_FALSE(exceptions.empty());
    // The reporter is one instance for the whole process and may hold entries from earlier tests,
    // such as the StatisticsWithOnlyUrl row, so the latest entry is checked and not the count.
    EXPECT_EQ(exceptions.back(), "Empty statistics section: url = http://stats, id = ");
}

TEST_F(ConfigParserTest, StagingValueAppliesToSplashImages)
{
    Settings::Set(Settings::StagingValue, std::string("v7"));
    // Both occurrences of "release" become "staging/v7", the folder as well as the one in the file
    // name: /release/a/release.png turns into /staging/v7/a/staging/v7.png.
    EXPECT_EQ(ParseFile("[Splash]\nstart=https://host/release/a/release.png\n"),
              (Reports{"Splash 1 https://host/staging/v7/a/staging/v7.png", "Ready"}));
}

// ---- the file, its copy and the echo ----

TEST_F(ConfigParserTest, UnreadableFileIsAnEmptyConfiguration)
{
    // Lies in the test's own folder and is never created, so opening it must fail.
    const fs::path missing = m_folder / "missing.ini";
    Settings::Set(Settings::ConfigFile, missing.string());
    ConfigParser parser(observer, tracker);
    parser.Start();
    EXPECT_EQ(observer.reports, Reports{"Ready"});
    EXPECT_EQ(StrictSetting<std::string>(Settings::ConfigFile), missing.string());
    // No download event is tracked either: a file that cannot be read ends in Ready and does not
    // count as a failed download.
    EXPECT_TRUE(tracker->Events().empty());
}

TEST_F(ConfigParserTest, FileIsEchoedToStandardOutput)
{
    const std::string text = "[Start]\nid=a\n";
    UseConfigFile(text);
    ConfigParser parser(observer, tracker);
    ::testing::internal::CaptureStdout();
    parser.Start();
    // The echo puts one line feed after the text, even when the text already ends in one.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text + "\n");
}

// A configuration server cannot drive the user's terminal through the echo:
// bytes below 0x20 other than line feed and tab, and DEL, are echoed as \xNN.
// What is read and the copy keep every byte.
TEST_F(ConfigParserTest, EchoShowsControlBytesEscaped)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // A std::string and not a char pointer, so that the row with the s suffix keeps its NUL
        // byte; as a plain literal it would end there.
        std::string text;
        std::string echo;
    };
    // Escapes have two upper-case hexadecimal digits: the bytes \0 \b \x1f \x7f are echoed as
    // \x00\x08\x1F\x7F. The first row must come out unchanged, including its tab and the UTF-8
    // pair \xc3\xa9, whose bytes lie above DEL. In a CR LF pair the first byte is escaped and the
    // line feed is kept.
    const Case cases[] = {
        {"PlainText", "[Start]\nid=a\n;\tcomment \xc3\xa9 ~\n", "[Start]\nid=a\n;\tcomment \xc3\xa9 ~\n"},
        {"TerminalTitle", ";\x1b]0;owned\x07\n[Start]\nid=a\n", ";\\x1B]0;owned\\x07\n[Start]\nid=a\n"},
        {"ClearScreen", ";\x1b[2J\x1b[3J\x1b[H\n[Start]\nid=a\n", ";\\x1B[2J\\x1B[3J\\x1B[H\n[Start]\nid=a\n"},
        {"CarriageReturns", "[Start]\r\nid=a\r\n", "[Start]\\x0D\nid=a\\x0D\n"},
        {"NulBackspaceAndDel", ";\0\b\x1f\x7f\n[Start]\nid=a\n"s, ";\\x00\\x08\\x1F\\x7F\n[Start]\nid=a\n"},
    };
    // Makes the parser write the copy that is compared at the end of the loop. ConfigFile names
    // that copy after Start, and UseConfigFile points it back at the input for the next case.
    Settings::Set(Settings::DebugInfo, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer.reports.clear();
        UseConfigFile(c.text);
        ConfigParser parser(observer, tracker);
        ::testing::internal::CaptureStdout();
        parser.Start();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.echo + "\n");
        // For the CarriageReturns row this also shows that the \r before the line feed is no part
        // of the id.
        EXPECT_EQ(observer.reports, (Reports{"Start a()", "Ready"}));
        EXPECT_EQ(ReadFile(StrictSetting<std::string>(Settings::ConfigFile)), c.text);
    }
}

TEST_F(ConfigParserTest, FileKeepsItsPathWithoutDebugInfo)
{
    const fs::path path = UseConfigFile("[Start]\nid=a\n");
    ConfigParser parser(observer, tracker);
    parser.Start();
    EXPECT_EQ(StrictSetting<std::string>(Settings::ConfigFile), path.string());
    // Relies on TearDown having removed the copies that earlier tests left in the run folder.
    EXPECT_TRUE(IniCopies().empty());
}

TEST_F(ConfigParserTest, DebugInfoCopiesTheFileIntoTheRunFolder)
{
    const std::string text = "[Mac_Environment]\nbundle_name=B\n";
    UseConfigFile(text);
    Settings::Set(Settings::DebugInfo, true);
    ConfigParser parser(observer, tracker);
    parser.Start();

    // Start has changed the setting, so this is no longer the path that UseConfigFile stored.
    const fs::path copy = StrictSetting<std::string>(Settings::ConfigFile);
    EXPECT_EQ(copy.parent_path(), Util::GetTempDir());
    EXPECT_EQ(copy.extension(), ".ini");
    EXPECT_EQ(ReadFile(copy), text);
    // An environment section sets settings without a report of its own, so Ready stands alone.
    EXPECT_EQ(observer.reports, Reports{"Ready"});
}

TEST_F(ConfigParserTest, ByteOrderMarkIsSkippedAndTheCopyKeepsIt)
{
    Settings::Set(Settings::DebugInfo, true);
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CRLF");
        observer.reports.clear();
        // The first three bytes are the UTF-8 byte order mark. If it were not skipped, the first
        // line would not begin with a bracket and could not be read as a section header.
        const std::string text = "\xEF\xBB\xBF[Start]" + lineEnd + "id=a" + lineEnd;
        EXPECT_EQ(ParseFile(text), (Reports{"Start a()", "Ready"}));
        EXPECT_EQ(ReadFile(StrictSetting<std::string>(Settings::ConfigFile)), text);
    }
}

TEST_F(ConfigParserTest, DebugInfoOfAnotherTypeCountsAsOff)
{
    const fs::path path = UseConfigFile("[Start]\nid=a\n");
    // Text where a bool is expected. The parser must neither stop on it nor take "1" as true, so
    // the file is read as usual and ConfigFile keeps its path.
    Settings::Set(Settings::DebugInfo, std::string("1"));
    ConfigParser parser(observer, tracker);
    parser.Start();
    EXPECT_EQ(observer.reports, (Reports{"Start a()", "Ready"}));
    EXPECT_EQ(StrictSetting<std::string>(Settings::ConfigFile), path.string());
}

// ---- the download ----

class ConfigDownloadTest : public ConfigParserTest {
protected:
    TestServer server;
};

TEST_F(ConfigDownloadTest, DownloadedTextIsParsedCopiedAndEchoed)
{
    const std::string text = "[Statistics]\nurl=http://stats\nid=7\n[Installer]\nid=p\n";
    server.Set("/release/config.ini", Answer::Body(text));
    Settings::Set(Settings::ConfigUrl, server.Url("/release/config.ini"));

    ::testing::internal::CaptureStdout();
    RunDownload();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text + "\n");

    EXPECT_EQ(observer.reports, (Reports{"Statistics http://stats|7",
                                         "Installer id=p url= order=0 name= args= search= run= arch=0", "Ready"}));
    EXPECT_EQ(tracker->Names(), (std::vector<std::string>{"CONFIG_DOWNLOAD_STARTED", "CONFIG_DOWNLOAD_COMPLETED"}));
    // Neither the start nor the completion carries parameters; the failure event tested further
    // below has one, CURL_ERROR.
    for (const TrackedEvent& event : tracker->Events()) {
        EXPECT_TRUE(event.parameters.empty()) << event.name;
    }
    // DebugInfo is not set in this test: a download is copied regardless, and ConfigFile, empty
    // until then, names the copy.
    const fs::path copy = StrictSetting<std::string>(Settings::ConfigFile);
    EXPECT_EQ(copy.parent_path(), Util::GetTempDir());
    EXPECT_EQ(ReadFile(copy), text);
}

TEST_F(ConfigDownloadTest, StagingValueChangesTheUrl)
{
    // Only the changed path is given an answer: /release/ in the configured URL has to become
    // /staging/beta/. The last check shows that the unchanged path was not tried as well.
    server.Set("/staging/beta/config.ini", Answer::Body("[Start]\nid=s\n"));
    Settings::Set(Settings::ConfigUrl, server.Url("/release/config.ini"));
    Settings::Set(Settings::StagingValue, std::string("beta"));
    RunDownload();
    EXPECT_EQ(observer.reports, (Reports{"Start s()", "Ready"}));
    EXPECT_TRUE(server.RequestsTo("/release/config.ini").empty());
}

TEST_F(ConfigDownloadTest, FailedDownloadEndsInError)
{
    server.Set("/config.ini", Answer::Status(404));
    Settings::Set(Settings::ConfigUrl, server.Url("/config.ini"));

    ::testing::internal::CaptureStdout();
    RunDownload();
    // Nothing is echoed, neither the answer's body nor the added line feed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(observer.reports, Reports{"Error"});
    const std::vector<TrackedEvent> events = tracker->Events();
    // ASSERT guards the indexing of events[1] below; the same holds for the parameter count.
    ASSERT_EQ(tracker->Names(), (std::vector<std::string>{"CONFIG_DOWNLOAD_STARTED", "CONFIG_DOWNLOAD_FAILED"}));
    ASSERT_EQ(events[1].parameters.size(), 1u);
    EXPECT_EQ(events[1].parameters[0].first, "CURL_ERROR");
    // Looks for the status code within the message and leaves the rest of the wording open.
    EXPECT_NE(events[1].parameters[0].second.find("404"), std::string::npos) << events[1].parameters[0].second;
    // The setting stays empty and no file is written, so a failed download leaves nothing that
    // could be taken for a configuration.
    EXPECT_EQ(StrictSetting<std::string>(Settings::ConfigFile), "");
    EXPECT_TRUE(IniCopies().empty());
}

TEST_F(ConfigDownloadTest, DownloadThatStartsOnHttpsIsRedirectedOnlyToHttps)
{
    ::Korvel::Test::RedirectServers servers;
    for (const ::Korvel::Test::RedirectCase& c : ::Korvel::Test::RedirectCases()) {
        SCOPED_TRACE(c.name);
        // A Ready or Error left from the previous case would make Finished true at once, and
        // RunDownload could stop before this case's download is done.
        observer = RecordingObserver();
        tracker = std::make_shared<RecordingTracker>();
        // A downloaded text names its copy here: the next case downloads again.
        Settings::Set(Settings::ConfigFile, std::string());
        Settings::Set(Settings::ConfigUrl, servers.Serve(c, "/config.ini", Answer::Body("[Start]\nid=a\n")));

        ::testing::internal::CaptureStdout();
        RunDownload();
        ::testing::internal::GetCapturedStdout();

        // The servers are asked as well, because Error alone would not tell whether a refused
        // target had been contacted before the run failed.
        EXPECT_EQ(servers.Reached(c, "/config.ini"), c.followed);
        EXPECT_EQ(observer.reports, c.followed ? (Reports{"Start a()", "Ready"}) : Reports{"Error"});
        EXPECT_EQ(tracker->Names().back(), c.followed ? "CONFIG_DOWNLOAD_COMPLETED" : "CONFIG_DOWNLOAD_FAILED");
    }
}

// Bodies held in memory are bounded after decoding: 1 MiB of text at most.
TEST_F(ConfigDownloadTest, ConfigurationLongerThanOneMebibyteFails)
{
    constexpr std::size_t kCap = 1024 * 1024;
    // A comment line that fills the text to the given size exactly.
    const auto text = [](std::size_t size) { return ";" + std::string(size - 2, 'x') + "\n"; };
    Answer endless;
    endless.endless = true;
    Answer zipped = Answer::Body(text(kCap + 1));
    zipped.gzip = true;
    // The limit is inclusive: 1,048,576 bytes pass and 1,048,577 fail. The gzip cases send far
    // fewer bytes than the limit, since a run of one letter packs tightly, so they fail only if
    // the count is taken after decoding.
    const std::vector<std::pair<std::string, Answer>> cases = {
        {"AtTheCap", Answer::Body(text(kCap))},
        {"OneByteMore", Answer::Body(text(kCap + 1))},
        {"OneByteMoreOnceInflated", zipped},
        {"Endless", endless},
        {"InflatesTo64MiB", Answer::GzipBomb(64 * 1024 * 1024)},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        observer = RecordingObserver();
        // The checks below compare the whole list of names and take an event by position, so
        // events of the previous case must not remain.
        tracker = std::make_shared<RecordingTracker>();
        server.Set("/" + name + ".ini", answer);
        Settings::Set(Settings::ConfigFile, std::string());
        Settings::Set(Settings::ConfigUrl, server.Url("/" + name + ".ini"));

        ::testing::internal::CaptureStdout();
        RunDownload();
        ::testing::internal::GetCapturedStdout();

        if (name == "AtTheCap") {
            // The text at the limit is a single comment line, so it yields no report besides
            // Ready.
            EXPECT_EQ(observer.reports, Reports{"Ready"});
            continue;
        }
        EXPECT_EQ(observer.reports, Reports{"Error"});
        ASSERT_EQ(tracker->Names(), (std::vector<std::string>{"CONFIG_DOWNLOAD_STARTED", "CONFIG_DOWNLOAD_FAILED"}));
        // This ends in libcurl's text for CURLE_WRITE_ERROR: reaching the limit shows up as a
        // refused write that stops the transfer, with no message about size.
        EXPECT_EQ(tracker->Events()[1].parameters.at(0).second,
                  "curl_multi_perform failed: Failed writing received data to disk/application");
    }
}

TEST_F(ConfigDownloadTest, MalformedDownloadEndsInError)
{
    server.Set("/config.ini", Answer::Body("[Start]\nid=a\nbroken line\n"));
    Settings::Set(Settings::ConfigUrl, server.Url("/config.ini"));
    RunDownload();
    EXPECT_EQ(observer.reports, Reports{"Error"});
    // The transfer itself succeeded, so the tracker sees a completed download, and the fault in
    // the text reaches the observer alone. "Start a()" is not reported, although its lines come
    // before the broken one.
    EXPECT_EQ(tracker->Names(), (std::vector<std::string>{"CONFIG_DOWNLOAD_STARTED", "CONFIG_DOWNLOAD_COMPLETED"}));
}

} // namespace
} // namespace Korvel
