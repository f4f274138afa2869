#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>

namespace Korvel {
namespace Test {

namespace {

// A new, empty folder below the temporary folder. The canonical form keeps
// comparisons with paths that code under test builds from HOME simple (the
// temporary folder may be a symbolic link).
boost::filesystem::path MakeHomeFolder()
{
    namespace fs = boost::filesystem;
    const fs::path base = fs::canonical(fs::temp_directory_path());
    const fs::path path = base / fs::unique_path("korvel-home-%%%%-%%%%-%%%%-%%%%");
    fs::create_directories(path);
    return path;
}

} // namespace

TempHome::TempHome() : m_path(MakeHomeFolder()), m_home("HOME", m_path.string()) {}

TempHome::~TempHome()
{
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

} // namespace Test
} // namespace Korvel
