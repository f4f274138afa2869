#pragma once

#include "Korvel/App/Selvid/SelvidExport.h"

#include <set>
#include <string>

namespace Korvel {
namespace App {

// The web ids (Selvids) that the maker's preference plists hold on this machine.
class SELVID_EXPORT ISelvidManager {
public:
    virtual ~ISelvidManager();
    // The user plist's id as the service confirmed it when the manager was made; "" otherwise.
    virtual std::string getUserSelvid() const = 0;
    // The id stored in the maker's plist of that name, unconfirmed; "" when absent.
    virtual std::string getSelvidFromRegistryKey(const std::string& name) const = 0;
    // Every id of the maker's plists other than the confirmed user id, unconfirmed.
    virtual std::set<std::string> getAvailableSelvids() const = 0;
    // Asks the service to link the ids to mainId.
    virtual bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids) const = 0;
};

} // namespace App
} // namespace Korvel
