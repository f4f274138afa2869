#pragma once

namespace Korvel {
namespace CrashHandler {

class CrashReporter;

// Handlers for the fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL)
// that write a crash report through the reporter and then hand the signal to
// whatever handled it before, so the process still ends by that signal.
// Process-wide, like signal dispositions themselves.
class FatalSignalHandler {
public:
    // Installs the handlers once; a second call changes nothing. The alternate
    // signal stack (for stack overflows) serves the calling thread.
    static void Install(CrashReporter& reporter);
    // Puts the previous handlers back and frees the alternate stack.
    static void Uninstall();
};

} // namespace CrashHandler
} // namespace Korvel
