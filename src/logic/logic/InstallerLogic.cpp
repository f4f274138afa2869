#include "logic/logic/InstallerLogic.h"

#include "logic/logic/InstallerLogicImpl.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"

#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <exception>

namespace Korvel {

namespace {

// The logic thread's top: an exception ends the thread, not the process. The
// state machine has closed the window on its way out.
void RunLogicThread(InstallerLogic::Impl& impl)
{
    try {
        impl.Start();
    } catch (const std::exception& e) {
        const std::string type = Core::ExceptionTypeName(e);
        LOG(ERROR) << "Logic thread ended by " << type << ": " << e.what();
        Core::TrackException(type, e.what());
    } catch (...) {
        LOG(ERROR) << "Logic thread ended by an unknown exception";
        Core::TrackException("unknown", "unknown exception on the logic thread");
    }
}

} // namespace

InstallerLogic::InstallerLogic(int /*argc*/, char** /*argv*/)
{
    // Only the bare "--debug" stores true; a debug run keeps debug information too.
    if (LenientSettingOr<bool>(Settings::Debug, false)) {
        Settings::Set(Settings::DebugInfo, true);
    }
    m_impl = std::make_unique<Impl>();
}

InstallerLogic::~InstallerLogic()
{
    if (m_thread.joinable()) {
        try {
            m_thread.join();
        } catch (...) {
        }
    }
    m_impl.reset();
}

void InstallerLogic::RequestExit()
{
    m_impl->RequestExit();
}

bool InstallerLogic::Start()
{
    try {
        m_thread = std::thread([impl = m_impl.get()] { RunLogicThread(*impl); });
        m_impl->Splash().RunSplash();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Installer stopped by " << Core::ExceptionTypeName(e) << ": " << e.what();
        // Without the window's loop nobody would end the logic loop.
        m_impl->StopLoop();
        return true;
    } catch (...) {
        LOG(ERROR) << "Installer stopped by an unknown exception";
        m_impl->StopLoop();
        return true;
    }
    return false;
}

} // namespace Korvel
