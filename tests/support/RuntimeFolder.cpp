#include "support/RuntimeFolder.h"

#include <boost/filesystem/operations.hpp>

namespace Korvel {
namespace Test {
namespace {

// The folder, made private to this user as a runtime folder must be.
std::string PrivateFolder(const boost::filesystem::path& folder)
{
    boost::filesystem::permissions(folder, boost::filesystem::owner_all);
    return folder.string();
}

} // namespace

RuntimeFolder::RuntimeFolder() : m_variable("XDG_RUNTIME_DIR", PrivateFolder(m_folder.Path())) {}

} // namespace Test
} // namespace Korvel
