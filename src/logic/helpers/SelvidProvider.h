#pragma once

#include <memory>
#include <string>

namespace Korvel {

class IStatisticsTracker;

// Chooses the user's web id once per run, stores it and reports the choice.
class SelvidProvider {
public:
    static std::string GetSelvid(const std::shared_ptr<IStatisticsTracker>& tracker);
};

} // namespace Korvel
