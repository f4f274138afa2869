#pragma once

#include "Korvel/App/Selvid/ISelvidManager.h"
#include "Korvel/App/Selvid/SelvidExport.h"
#include "Korvel/App/Selvid/SelvidUtils.h"

#include <set>
#include <string>

namespace Korvel {
namespace App {

// Reads the maker's plists; the user plist's id is checked with the service once,
// at construction, spending from the caller's budget.
class SELVID_EXPORT SelvidManager : public ISelvidManager {
public:
    explicit SelvidManager(RequestBudget& budget);
    SelvidManager();
    ~SelvidManager() override;

    std::string getUserSelvid() const override;
    std::string getSelvidFromRegistryKey(const std::string& name) const override;
    std::set<std::string> getAvailableSelvids() const override;
    bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids) const override;

    // The service's verdict on the user plist's id at construction: only Absent
    // means that the id there may be replaced.
    SelvidCheck getUserSelvidCheck() const;

private:
    std::string m_userSelvid;
    SelvidCheck m_userSelvidCheck = SelvidCheck::NoAnswer;
};

} // namespace App
} // namespace Korvel
