#pragma once

#include "utils/IProcessExecutor.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Korvel {

// A program to start: the product whose installed program it is, and its arguments.
struct StartItem {
    std::string id;
    std::vector<std::string> args;
};

// Extra key/value parameters written into a product's configuration file after
// its installation.
struct ProductParameters {
    std::string id;
    std::string configFileName;
    std::map<std::string, std::string> params;
};

// One product to download and install, with its progress during the run.
struct InstallerItem {
    enum Status : int {
        Pending = 0,
        Downloading = 1,
        Downloaded = 2,
        DownloadFailed = 3,
        Installing = 4,
        Installed = 5,
        InstallFailed = 6,
        Started = 7,
        Skipped = 8,
    };

    InstallerItem() = default;
    InstallerItem(InstallerItem&&) = default;
    InstallerItem& operator=(InstallerItem&&) = default;
    InstallerItem(const InstallerItem&) = delete;
    InstallerItem& operator=(const InstallerItem&) = delete;

    std::string id;
    std::string url;
    std::string displayName;
    int installOrder = 0;
    std::vector<std::string> installArgs;
    std::map<std::string, std::string> searchInstalled;
    std::vector<StartItem> runInstalled;
    boost::filesystem::path downloadFile;
    Status status = Pending;
    boost::filesystem::path installPath;
    int downloadErrors = 0;
    int installErrors = 0;
    std::uint64_t downloadSize = 0;
    std::uint64_t downloadedBytes = 0;
    std::chrono::steady_clock::time_point downloadStart{};
    bool archDependent = false;
    IProcessExecutorObserver::ProcessState lastProcessState = IProcessExecutorObserver::Undefined;
};

} // namespace Korvel
