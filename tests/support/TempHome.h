#pragma once

#include "support/ScopedEnvironment.h"

#include <boost/filesystem/path.hpp>

namespace Korvel {
namespace Test {

// A fresh, empty home folder for the life of a test: HOME points at it, and
// the old HOME comes back (and the folder goes away) on destruction. HOME is
// process-wide, so only one TempHome should exist at a time.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_path;
    Test::ScopedEnvironment m_home;
};

} // namespace Test
} // namespace Korvel
