#pragma once

#include "Korvel/App/Selvid/SelvidExport.h"

#include <string>

namespace Korvel {
namespace App {

// Names of the maker's settings stores. Only the user store's name is used
// here: lower-cased, it names the user plist.
class SELVID_EXPORT IUserSettingsManager {
public:
    inline static const std::string NAME_USER_SETTINGS = "User";
    virtual ~IUserSettingsManager();
};

class SELVID_EXPORT IMailSettingsManager {
public:
    inline static const std::string NAME_EMAIL_SETTINGS = "Mail";
    virtual ~IMailSettingsManager();
};

class SELVID_EXPORT IPatentsSettingsManager {
public:
    inline static const std::string NAME_PATENTS_SETTINGS = "Patents";
    virtual ~IPatentsSettingsManager();
};

} // namespace App
} // namespace Korvel
