#include "Korvel/App/Selvid/SelvidManager.h"

namespace Korvel {
namespace App {

namespace {

// A budget of the call's own: the temporary lives until the delegated constructor returns.
RequestBudget& unlimitedBudget(RequestBudget&& budget = {})
{
    return budget;
}

} // namespace

ISelvidManager::~ISelvidManager() = default;

SelvidManager::SelvidManager() : SelvidManager(unlimitedBudget()) {}

SelvidManager::~SelvidManager() = default;

std::string SelvidManager::getUserSelvid() const
{
    return m_userSelvid;
}

SelvidCheck SelvidManager::getUserSelvidCheck() const
{
    return m_userSelvidCheck;
}

bool SelvidManager::concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids) const
{
    return App::concatenateSelvids(mainId, ids);
}

} // namespace App
} // namespace Korvel
