#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>

namespace Korvel {
namespace TestSupport {

TempHome::TempHome()
{
    namespace fs = boost::filesystem;
    // The canonical form keeps comparisons with paths that code under test
    // builds from HOME simple (the temporary folder may be a symbolic link).
    const fs::path base = fs::canonical(fs::temp_directory_path());
    m_path = base / fs::unique_path("korvel-home-%%%%-%%%%-%%%%-%%%%");
    fs::create_directories(m_path);

    if (const char* old = std::getenv("HOME"))
        m_oldHome = old;
    ::setenv("HOME", m_path.c_str(), 1);
}

TempHome::~TempHome()
{
    if (m_oldHome)
        ::setenv("HOME", m_oldHome->c_str(), 1);
    else
        ::unsetenv("HOME");

    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

} // namespace TestSupport
} // namespace Korvel
