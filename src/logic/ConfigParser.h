#pragma once

#include "logic/InstallerItem.h"
#include "logic/downloader/Downloader.h"
#include "splash/ISplash.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace Korvel {

class IStatisticsTracker;

namespace Curl {
class CurlShare;
} // namespace Curl

// The state machine's view of the installation configuration.
class IConfigParserObserver {
public:
    virtual ~IConfigParserObserver() = default;
    virtual void OnBuildNameParsed(const std::string& /*name*/) {}
    virtual void OnModuleNameParsed(const std::string& /*name*/) {}
    virtual void OnInstallerParsed(InstallerItem&& /*item*/) {}
    virtual void OnProductParametersParsed(ProductParameters&& /*parameters*/) {}
    virtual void OnSplashImageParsed(ISplash::Page /*page*/, std::string&& /*url*/) {}
    virtual void OnRunInstalledParsed(StartItem&& /*item*/) {}
    virtual void OnStartParsed(StartItem&& /*item*/) {}
    virtual void OnAutostartParsed(bool /*autostart*/) {}
    virtual void OnStatisticsParsed(const std::string& /*url*/, const std::string& /*id*/) {}
    virtual void OnConfigReady() {}
    virtual void OnConfigError() {}
};

// Reads the installation configuration from a file or downloads it, and
// reports its sections to the observer on the logic thread. A downloaded
// configuration is held in memory up to kMaxConfigurationBytes (1 MiB after
// decoding); a longer one fails like a broken download.
class ConfigParser : private IDownloaderEvents {
public:
    ConfigParser(IConfigParserObserver& observer, std::shared_ptr<IStatisticsTracker> tracker,
                 std::function<void()> workQueued = {}, std::shared_ptr<const Curl::CurlShare> share = {});
    ~ConfigParser() override;

    void Start();
    void DoMainThreadWork();

private:
    using ptree = boost::property_tree::ptree;

    void OnWorkStarted(unsigned long long total) override;
    void OnWorkFinished(unsigned long long total) override;
    void OnWorkFailed(unsigned long long now, unsigned long long total, std::string message) override;

    void ParseConfig();
    bool ParseProduct(const ptree& section);
    bool ParseInstaller(const ptree& section);
    bool ParseProductParameters(const ptree& section);
    bool ParseSplash(const ptree& section);
    bool ParseStatistics(const ptree& section);
    bool ParseRunInstalled(const ptree& section);
    bool ParseStart(const ptree& section);
    bool ParseMacEnvironment(const ptree& section);
    bool ParseTesting(const ptree& section);
    bool ParseStartItem(const ptree& section, void (IConfigParserObserver::*report)(StartItem&&));

    IConfigParserObserver& observer;
    std::stringstream configText;
    Downloader downloader;
    std::shared_ptr<IStatisticsTracker> tracker;
};

} // namespace Korvel
