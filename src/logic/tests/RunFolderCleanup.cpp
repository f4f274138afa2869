// Each test process gets its own per-run folder the first time a test asks
// for it. As the installer does at exit, the folder goes when the process's
// tests are over, together with those of earlier processes that have ended.
#include "RunFolderCleanup.h"

#include "utils/Utils.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace Korvel {
namespace Test {
namespace {

class RunFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override { Util::CleanupTempDir(); }
};

const ::testing::Environment* const g_runFolderCleanup = ::testing::AddGlobalTestEnvironment(new RunFolderCleanup);

} // namespace

std::vector<boost::filesystem::path> RunFolderFiles(const std::string& extension)
{
    namespace fs = boost::filesystem;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(Util::GetTempDir())) {
        if (entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    return files;
}

void RemoveRunFolderFiles(const std::string& extension)
{
    boost::system::error_code ignored;
    for (const boost::filesystem::path& file : RunFolderFiles(extension)) {
        boost::filesystem::remove(file, ignored);
    }
}

} // namespace Test
} // namespace Korvel
