#pragma once

// Where a test finds the project: the source folder and the build folder of
// the build it belongs to, fixed when it is built (so a test program or a
// benchmark finds them however it is started).
//
//   Korvel::Test::SourceDir() / "tools/demo/product.sh"
//   Korvel::Test::BinaryDir() / "bundle/installer.app"

#include <boost/filesystem/path.hpp>

namespace Korvel {
namespace Test {

boost::filesystem::path SourceDir();
boost::filesystem::path BinaryDir();

} // namespace Test
} // namespace Korvel
