#include "Korvel/App/Selvid/SettingsManagers.h"

namespace Korvel {
namespace App {

IUserSettingsManager::~IUserSettingsManager() = default;
IMailSettingsManager::~IMailSettingsManager() = default;
IPatentsSettingsManager::~IPatentsSettingsManager() = default;

namespace {

// The names are part of the library's interface: make sure the library holds
// their definitions even though it reads only one of them.
[[gnu::used]] const std::string* const g_exportedNames[] = {
    &IUserSettingsManager::NAME_USER_SETTINGS,
    &IMailSettingsManager::NAME_EMAIL_SETTINGS,
    &IPatentsSettingsManager::NAME_PATENTS_SETTINGS,
};

} // namespace
} // namespace App
} // namespace Korvel
