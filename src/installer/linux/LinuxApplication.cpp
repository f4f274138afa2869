#include "installer/IApplication.h"

#include "logic/logic/InstallerLogic.h"

#include <glog/logging.h>

namespace Korvel {
namespace {

// The Linux application: the logic thread plus the Qt window's loop on the
// calling (main) thread.
class LinuxApplication : public IApplication {
public:
    LinuxApplication(int argc, char** argv) : m_logic(argc, argv) {}

    int Run() override
    {
        const bool failed = m_logic.Start();
        LOG(INFO) << "Mac application stopped";
        return failed ? 1 : 0;
    }

    void RequestExit() override { m_logic.RequestExit(); }

private:
    InstallerLogic m_logic;
};

} // namespace

std::unique_ptr<IApplication> IApplication::CreateInstance(int argc, char** argv)
{
    return std::make_unique<LinuxApplication>(argc, argv);
}

} // namespace Korvel
