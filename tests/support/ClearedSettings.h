#pragma once

// Settings are process-wide: a test that touches some clears them when it
// starts and again when it ends, so it neither sees nor leaves values.
//
//   Korvel::Test::ClearedSettings m_settings{Settings::ConfigFile, Settings::DebugInfo};
//
// Header-only: the tests that use it link the utilities, which the support
// library itself does not.

#include "utils/Settings.h"

#include <initializer_list>
#include <vector>

namespace Korvel {
namespace Test {

class ClearedSettings {
public:
    ClearedSettings(std::initializer_list<Settings::ID> ids) : m_ids(ids) { Clear(); }
    ~ClearedSettings() { Clear(); }
    ClearedSettings(const ClearedSettings&) = delete;
    ClearedSettings& operator=(const ClearedSettings&) = delete;

    // Unsets them now, as between the cases of one test.
    void Clear() const
    {
        for (const Settings::ID id : m_ids) {
            Settings::Unset(id);
        }
    }

private:
    std::vector<Settings::ID> m_ids;
};

} // namespace Test
} // namespace Korvel
