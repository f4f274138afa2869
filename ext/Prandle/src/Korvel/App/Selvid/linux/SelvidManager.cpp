// The members of the manager that read plists.

#include "Korvel/App/Selvid/SelvidManager.h"

#include "Korvel/App/Selvid/KorvelPlist.h"
#include "Korvel/App/Selvid/SettingsManagers.h"
#include "Korvel/App/Selvid/TrackingSettings.h"
#include "Vek/OS/PlistDictionary.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>

namespace Korvel {
namespace App {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for most negative values, which
// a plain char can hold.
std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The key of the id in every plist.
const std::string SELVID = Tracking::Settings::KEY_TRACKING_WEB_USER_ID;
// The name of the user plist: "user".
const std::string USER = lowerCased(IUserSettingsManager::NAME_USER_SETTINGS);

} // namespace

SelvidManager::SelvidManager(RequestBudget& budget)
{
    const std::string id = Util::OpenKorvelPlistDictionary(USER)->GetString(SELVID);
    m_userSelvidCheck = checkSelvid(id, budget);
    // m_userSelvid stays empty on Absent and on NoAnswer alike; m_userSelvidCheck tells the two
    // apart. In both cases getAvailableSelvids no longer leaves out the id in the user plist.
    if (m_userSelvidCheck == SelvidCheck::Exists) {
        m_userSelvid = id;
    }
}

// The name is passed on as given, without the lower-casing that USER gets.
std::string SelvidManager::getSelvidFromRegistryKey(const std::string& name) const
{
    return Util::OpenKorvelPlistDictionary(name)->GetString(SELVID);
}

std::set<std::string> SelvidManager::getAvailableSelvids() const
{
    std::set<std::string> ids;
    const std::string& prefix = Util::GetKorvelPlistPrefix();
    for (const auto& entry : boost::filesystem::directory_iterator(Util::GetPlistDirectory())) {
        const std::string name = entry.path().filename().string();
        // A file name shorter than the prefix compares unequal as well, so it is skipped.
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string id = Util::OpenPlistDictionary(entry.path())->GetString(SELVID);
        // Several plists may hold the same id; the set keeps it once.
        if (!id.empty() && id != m_userSelvid) {
            ids.insert(std::move(id));
        }
    }
    return ids;
}

} // namespace App
} // namespace Korvel
