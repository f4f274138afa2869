#include "logic/ConfigParser.h"

#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ptree.hpp>
#include <glog/logging.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <locale>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Korvel {
namespace {

using boost::algorithm::iequals;
namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

// The most a downloaded configuration may hold once decoded. A bundle's INI
// text is a few KiB; an endless or inflating answer stops here instead of
// filling the memory.
constexpr std::uint64_t kMaxConfigurationBytes = 1024 * 1024;

// Case-insensitive order of names; the program never changes the global
// locale, so this folds ASCII letters only.
struct is_iless {
    bool operator()(const std::string& left, const std::string& right) const
    {
        return boost::algorithm::ilexicographical_compare(left, right, std::locale());
    }
};

// The configuration as it is echoed to standard output: a byte below 0x20
// other than line feed and tab, and DEL, is shown as "\x" and two upper-case
// hex digits, so that a configuration server cannot drive the user's terminal
// (clear it, set its title). Every other byte is written as it is.
std::string TerminalSafe(const std::string& text)
{
    return Util::EscapeBytes(
        text, [](unsigned char byte) { return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f; }, "\\x");
}

bool IsTrue(const std::string& value)
{
    return iequals(value, "true");
}

// A key that is longer than the prefix and starts with it in any case; the
// character right after the prefix is a separator. Gives the rest of the key.
bool MatchPrefixedKey(const std::string& key, const std::string& prefix, std::string& rest)
{
    if (key.size() <= prefix.size() || !iequals(key.substr(0, prefix.size()), prefix)) {
        return false;
    }
    rest = key.substr(prefix.size() + 1);
    return true;
}

// Leading blanks and a sign are taken, the number ends at the first non-digit;
// a value without digits or out of range throws, naming the value.
int ReadInstallOrder(const std::string& value)
{
    try {
        return std::stoi(value);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("install_order \"" + value + "\" is not a number");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("install_order \"" + value + "\" is out of range");
    }
}

} // namespace

ConfigParser::ConfigParser(IConfigParserObserver& observer, std::shared_ptr<IStatisticsTracker> tracker,
                           std::function<void()> workQueued, std::shared_ptr<const Curl::CurlShare> share)
    : observer(observer), downloader(*this, std::move(workQueued), std::move(share)), tracker(std::move(tracker))
{}

// Members go in reverse order: the tracker share, then the downloader (which
// stops a transfer still writing into the text), then the text.
ConfigParser::~ConfigParser() = default;

void ConfigParser::Start()
{
    std::string configFile;
    try {
        configFile = StrictSetting<std::string>(Settings::ConfigFile);
        if (configFile.empty()) {
            const std::string url = Util::AppendStagingValue(StrictSetting<std::string>(Settings::ConfigUrl),
                                                             StrictSetting<std::string>(Settings::StagingValue));
            std::vector<DownloadItem> items;
            DownloadItem item{"config", url, std::make_unique<std::ostream>(configText.rdbuf())};
            item.maxBytes = kMaxConfigurationBytes;
            items.push_back(std::move(item));
            downloader.Download(std::move(items));
            return;
        }
    } catch (const std::exception& e) {
        // Without a configuration the run cannot go on; the window says so.
        LOG(ERROR) << "Configuration reader failed to start: " << e.what();
        observer.OnConfigError();
        return;
    }

    // An unreadable file leaves the text empty: an empty configuration.
    std::ifstream file(configFile, std::ios::in | std::ios::binary);
    if (file) {
        configText.str(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    }
    try {
        ParseConfig();
    } catch (const std::exception& e) {
        // Only an observer's own failure gets here; ParseConfig handles the text's.
        LOG(INFO) << e.what();
    }
}

void ConfigParser::DoMainThreadWork()
{
    downloader.DoMainThreadWork();
}

void ConfigParser::OnWorkStarted(unsigned long long /*total*/)
{
    tracker->TrackEvent(Event::kConfigDownloadStarted);
}

void ConfigParser::OnWorkFinished(unsigned long long /*total*/)
{
    tracker->TrackEvent(Event::kConfigDownloadCompleted);
    ParseConfig();
}

void ConfigParser::OnWorkFailed(unsigned long long /*now*/, unsigned long long /*total*/, std::string message)
{
    tracker->TrackEvent(Event::kConfigDownloadFailed, {{Param::kCurlError, std::move(message)}});
    observer.OnConfigError();
}

void ConfigParser::ParseConfig()
{
    try {
        // The process runner reads its environment section from the file that
        // ConfigFile names, so a downloaded text always gets a copy. Only a
        // stored true turns debug information on.
        const bool debugInfo = LenientSettingOr<bool>(Settings::DebugInfo, false);
        if (debugInfo || StrictSetting<std::string>(Settings::ConfigFile).empty()) {
            const boost::filesystem::path copy = Util::CreateTempPath(Util::GetTempDir(), "ini", "");
            std::ofstream file(copy.string(), std::ios::out | std::ios::binary | std::ios::trunc);
            if (file) {
                file << configText.str();
            }
            Settings::Set(Settings::ConfigFile, copy.string());
        }

        std::cout << TerminalSafe(configText.str()) << std::endl;

        ptree tree;
        Util::ReadIni(configText, tree);

        using Reader = bool (ConfigParser::*)(const ptree&);
        const std::map<std::string, Reader, is_iless> sections = {
            {"Product", &ConfigParser::ParseProduct},
            {"Installer", &ConfigParser::ParseInstaller},
            {"ProductParameters", &ConfigParser::ParseProductParameters},
            {"Splash", &ConfigParser::ParseSplash},
            {"Statistics", &ConfigParser::ParseStatistics},
            {"RunInstalled", &ConfigParser::ParseRunInstalled},
            {"Start", &ConfigParser::ParseStart},
            {"Mac_Environment", &ConfigParser::ParseMacEnvironment},
            {"Testing", &ConfigParser::ParseTesting},
        };

        for (const ptree::value_type& entry : tree) {
            const auto found = sections.find(entry.first);
            if (found == sections.end()) {
                continue;
            }
            if (!(this->*found->second)(entry.second)) {
                return;
            }
        }
    } catch (const std::exception& e) {
        // A malformed text ends the configuration like a failed download does;
        // what was reported before the failure stays reported.
        LOG(ERROR) << "Configuration error: " << e.what();
        observer.OnConfigError();
        return;
    }
    observer.OnConfigReady();
}

bool ConfigParser::ParseProduct(const ptree& section)
{
    for (const ptree::value_type& key : section) {
        const std::string& value = key.second.data();
        if (iequals(key.first, "version")) {
            Settings::Set(Settings::ProductVersion, value);
        } else if (iequals(key.first, "build_name")) {
            observer.OnBuildNameParsed(value);
        } else if (iequals(key.first, "module_name")) {
            observer.OnModuleNameParsed(value);
        }
    }
    return true;
}

bool ConfigParser::ParseInstaller(const ptree& section)
{
    static const std::string runInstalledPrefix = "run_installed";
    const std::string searchInstalledPrefix = "search_installed_" + Util::SystemName();

    InstallerItem item;
    for (const ptree::value_type& key : section) {
        const std::string& name = key.first;
        const std::string& value = key.second.data();
        std::string rest;
        if (iequals(name, "id")) {
            item.id = value;
        } else if (iequals(name, "url")) {
            item.url = value;
        } else if (iequals(name, "install_order")) {
            item.installOrder = ReadInstallOrder(value);
        } else if (iequals(name, "install_args")) {
            item.installArgs = Util::Split(value, ' ');
        } else if (iequals(name, "display_name")) {
            item.displayName = value;
        } else if (iequals(name, "suppress_desktop_shortcuts") && IsTrue(value)) {
            item.installArgs.push_back("/DISABLE_SHORTCUTS");
        } else if (MatchPrefixedKey(name, searchInstalledPrefix, rest)) {
            item.searchInstalled.emplace(rest, value);
        } else if (MatchPrefixedKey(name, runInstalledPrefix, rest)) {
            if (iequals(rest, "id")) {
                item.runInstalled.push_back(StartItem{value, {}});
            } else if (iequals(rest, "args") && !item.runInstalled.empty()) {
                item.runInstalled.back().args = Util::Split(value, ' ');
            }
        } else if (iequals(name, "autodetect_arch") && IsTrue(value)) {
            item.archDependent = true;
        }
    }
    observer.OnInstallerParsed(std::move(item));
    return true;
}

bool ConfigParser::ParseProductParameters(const ptree& section)
{
    ProductParameters parameters;
    for (const ptree::value_type& key : section) {
        const std::string& name = key.first;
        const std::string& value = key.second.data();
        if (iequals(name, "id")) {
            parameters.id = value;
            continue;
        }
        if (iequals(name, "config_file_name")) {
            parameters.configFileName = value;
            continue;
        }
        if (iequals(name, "bundle_name")) {
            Settings::Set(Settings::BundleName, value);
        } else if (iequals(name, "bundle_version")) {
            Settings::Set(Settings::BundleVersion, value);
        }
        parameters.params.emplace(name, value);
    }
    // The file name is passed on as written; the installation refuses unsafe names.
    if (!parameters.id.empty() && !parameters.configFileName.empty()) {
        observer.OnProductParametersParsed(std::move(parameters));
    }
    return true;
}

bool ConfigParser::ParseSplash(const ptree& section)
{
    static const std::map<std::string, ISplash::Page, is_iless> pages = {
        {"start", ISplash::Start},
        {"progress", ISplash::Progress},
        {"wait", ISplash::Wait},
        {"ready", ISplash::Ready},
    };

    for (const ptree::value_type& key : section) {
        const auto found = pages.find(key.first);
        if (found != pages.end()) {
            const std::string staging = StrictSetting<std::string>(Settings::StagingValue);
            observer.OnSplashImageParsed(found->second, Util::AppendStagingValue(key.second.data(), staging));
        }
    }
    return true;
}

bool ConfigParser::ParseStatistics(const ptree& section)
{
    std::string url;
    std::string id;
    for (const ptree::value_type& key : section) {
        if (iequals(key.first, "url")) {
            url = key.second.data();
        } else if (iequals(key.first, "id")) {
            id = key.second.data();
        }
    }
    if (url.empty() || id.empty()) {
        Core::TrackException("Empty statistics section", "url = " + url + ", id = " + id);
    }
    observer.OnStatisticsParsed(url, id);
    return true;
}

bool ConfigParser::ParseRunInstalled(const ptree& section)
{
    return ParseStartItem(section, &IConfigParserObserver::OnRunInstalledParsed);
}

bool ConfigParser::ParseStart(const ptree& section)
{
    return ParseStartItem(section, &IConfigParserObserver::OnStartParsed);
}

bool ConfigParser::ParseStartItem(const ptree& section, void (IConfigParserObserver::*report)(StartItem&&))
{
    StartItem current;
    for (const ptree::value_type& key : section) {
        const std::string& value = key.second.data();
        if (iequals(key.first, "id")) {
            if (!current.id.empty()) {
                (observer.*report)(std::move(current));
            }
            current = StartItem{value, {}};
        } else if (iequals(key.first, "args")) {
            current.args.push_back(value);
        } else if (iequals(key.first, "autostart")) {
            observer.OnAutostartParsed(IsTrue(value));
        }
    }
    if (!current.id.empty()) {
        (observer.*report)(std::move(current));
    }
    return true;
}

bool ConfigParser::ParseMacEnvironment(const ptree& section)
{
    for (const ptree::value_type& key : section) {
        if (iequals(key.first, "bundle_name")) {
            Settings::Set(Settings::BundleName, key.second.data());
        } else if (iequals(key.first, "bundle_version")) {
            Settings::Set(Settings::BundleVersion, key.second.data());
        }
    }
    return true;
}

bool ConfigParser::ParseTesting(const ptree& section)
{
    for (const ptree::value_type& key : section) {
        if (iequals(key.first, "crash")) {
            Settings::Set(Settings::TestCrash, true);
        }
    }
    return true;
}

} // namespace Korvel
