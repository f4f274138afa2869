// Each test process gets its own per-run folder the first time a test asks
// for it. As the installer does at exit, the folder goes when the process's
// tests are over, together with those of earlier processes that have ended.
#include "utils/Utils.h"

#include <gtest/gtest.h>

namespace {

class RunFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override { Korvel::Util::CleanupTempDir(); }
};

const ::testing::Environment* const g_runFolderCleanup =
    ::testing::AddGlobalTestEnvironment(new RunFolderCleanup);

} // namespace
