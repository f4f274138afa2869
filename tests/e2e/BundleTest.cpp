// The shipped bundle: every program and library in it looks for libraries
// only relative to itself, so a bundle built anywhere (under /tmp, say) never
// loads one from the folder it was built in.
#include "support/BuildTree.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace Korvel {
namespace E2e {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;

bool IsElf(const fs::path& file)
{
    std::array<char, 4> magic{};
    fs::ifstream stream(file, std::ios::binary);
    return stream.read(magic.data(), magic.size()) && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
}

// The entries of the file's RUNPATH and RPATH, as readelf shows them.
std::vector<std::string> RunPathEntries(const fs::path& file)
{
    bp::ipstream output;
    bp::child readelf(bp::search_path("readelf"), "-d", "-W", file.string(), bp::std_out > output,
                      bp::std_err > bp::null);
    std::vector<std::string> entries;
    for (std::string line; std::getline(output, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            ADD_FAILURE() << "unexpected readelf line: " << line;
            continue;
        }
        // Empty entries are kept: one means the current folder.
        const std::string list = line.substr(open + 1, close - open - 1) + ":";
        for (std::size_t start = 0, end; (end = list.find(':', start)) != std::string::npos; start = end + 1) {
            entries.push_back(list.substr(start, end - start));
        }
    }
    readelf.wait();
    EXPECT_EQ(readelf.exit_code(), 0) << file;
    return entries;
}

bool IsRelativeToOrigin(const std::string& entry)
{
    for (const std::string origin : {"$ORIGIN", "${ORIGIN}"}) {
        if (entry == origin || entry.rfind(origin + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(Bundle, EveryProgramAndLibrarySearchesOnlyRelativeToItself)
{
    const fs::path bundle = ::Korvel::Test::BinaryDir() / "bundle/installer.app";
    std::vector<std::string> elfFiles;
    for (fs::recursive_directory_iterator it(bundle), end; it != end; ++it) {
        if (!fs::is_regular_file(it->symlink_status()) || !IsElf(it->path())) {
            continue;
        }
        elfFiles.push_back(it->path().filename().string());
        for (const std::string& entry : RunPathEntries(it->path())) {
            EXPECT_TRUE(IsRelativeToOrigin(entry)) << it->path() << " searches \"" << entry << "\"";
        }
    }
    std::sort(elfFiles.begin(), elfFiles.end());
    EXPECT_EQ(elfFiles, (std::vector<std::string>{"defaults", "installer", "libSelvid.so", "libVekCrashHandler.so"}));
}

} // namespace
} // namespace E2e
} // namespace Korvel
