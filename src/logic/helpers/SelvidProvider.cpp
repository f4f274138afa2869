/*
 * Settles on one id from three stored candidates, falling back to a web request and then to the
 * hardware id. The first candidate that passes validation wins; other valid ids that differ from
 * it are merged into it. The result goes into the settings and to the caller, while the tracker
 * receives what each source held. One request budget is handed to the validation, request and
 * merge steps.
 */
#include "logic/helpers/SelvidProvider.h"

#include "Korvel/App/Selvid/SelvidManager.h"
#include "Korvel/App/Selvid/SelvidUtils.h"
#include "logic/tracker/IStatisticsTracker.h"
#include "logic/tracker/StatisticsNames.h"
#include "utils/KorvelPlist.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"

#include <glog/logging.h>

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace Korvel {
namespace {

namespace Event = StatisticsEvent;
namespace Param = StatisticsParameter;

constexpr std::chrono::milliseconds kSelvidBudget{5000};
const char* const kProductFamilyPlist = "zentaroplatform2";
const char* const kUserPlist = "user";
const char* const kSelvidKey = "SELVID";

// A failed write is logged and swallowed, so the chosen id still serves this run.
void WriteUserSelvid(const std::string& selvid)
{
    try {
        Util::OpenKorvelPlistDictionary(kUserPlist)->SetString(kSelvidKey, selvid);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while writing to user plist" << error.what();
        LOG(INFO) << "Error writing selvid to USER registry key, selvid = " << selvid;
    }
}

} // namespace

std::string SelvidProvider::GetSelvid(const std::shared_ptr<IStatisticsTracker>& tracker)
{
    App::RequestBudget budget = kSelvidBudget;
    const App::SelvidManager manager(budget);

    // Array order is priority: the user plist beats the product plist, which beats the setting.
    const std::pair<std::string, std::string> sources[] = {
        {Param::kRegUserSelvid, manager.getUserSelvid()},
        {Param::kRegProductSelvid, manager.getSelvidFromRegistryKey(kProductFamilyPlist)},
        {Param::kFileSelvid, StrictSetting<std::string>(Settings::Selvid)},
    };

    std::string selvid;
    std::set<std::string> otherIds;
    IStatisticsTracker::Parameters parameters;
    for (const auto& [source, value] : sources) {
        const bool valid = App::isValidSelvid(value, budget);
        if (selvid.empty() && valid) {
            selvid = value;
        }
        // With an invalid user id, product id A and setting B, A is chosen and B lands here; a
        // second A would add nothing.
        if (valid && value != selvid) {
            otherIds.insert(value);
            LOG(INFO) << "Found selvid " << source << ", value = " << value;
        }
        parameters.emplace_back(source, valid ? value : "NOT_VALID_" + value);
    }

    if (selvid.empty()) {
        selvid = App::requestSelvid(budget);
        if (!selvid.empty()) {
            parameters.emplace_back(Param::kApiSelvid, selvid);
            LOG(INFO) << "Registry and filename selvids are not valid, using API_SELVID instead, value = " << selvid;
        }
    }

    // Stays so when no id was obtained or no differing valid one turned up.
    std::string mergeResult = "not attempted";
    if (!selvid.empty()) {
        // The user plist's id is replaced only when the service said that it does
        // not exist (or there is none); an id that could not be checked stays.
        if (manager.getUserSelvid().empty() && manager.getUserSelvidCheck() == App::SelvidCheck::Absent) {
            WriteUserSelvid(selvid);
        }
        if (!otherIds.empty()) {
            mergeResult = App::concatenateSelvids(selvid, otherIds, budget) ? "success" : "fail";
        }
    } else {
        selvid = StrictSetting<std::string>(Settings::Huid);
        if (!selvid.empty()) {
            LOG(INFO) << "Extracted Selvid value is invalid or server is unreachable. Using HardwareUid as Selvid";
        } else {
            LOG(INFO) << "Extracted Selvid value is invalid or server is unreachable, HardwareUid generation failed. "
                      << "Proceeding with empty Selvid";
        }
    }
    parameters.emplace_back(Param::kMergeSelvidResult, mergeResult);

    // Overwrites the candidate read above, even with an empty string; the download step later
    // builds image file names from this setting.
    Settings::Set(Settings::Selvid, selvid);
    tracker->TrackEvent(Event::kNewSelvid, parameters);
    return selvid;
}

} // namespace Korvel
