#pragma once

// The per-run folder (Util::GetTempDir()) in the tests: the configuration
// reader and the image controller leave copies there when debugging is on.

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace Korvel {
namespace Test {

// The files of the per-run folder whose extension is `extension` (".ini").
std::vector<boost::filesystem::path> RunFolderFiles(const std::string& extension);
// Removes them, so the next test in the same process starts without copies.
void RemoveRunFolderFiles(const std::string& extension);

} // namespace Test
} // namespace Korvel
