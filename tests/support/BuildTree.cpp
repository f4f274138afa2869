#include "support/BuildTree.h"

namespace Korvel {
namespace Test {

// Both set for this file only, by tests/support/CMakeLists.txt.
boost::filesystem::path SourceDir()
{
    return KORVEL_SOURCE_DIR;
}

boost::filesystem::path BinaryDir()
{
    return KORVEL_TEST_BINARY_DIR;
}

} // namespace Test
} // namespace Korvel
