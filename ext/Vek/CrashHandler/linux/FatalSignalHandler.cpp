#include "Vek/CrashHandler/linux/FatalSignalHandler.h"

#include "Vek/CrashHandler/CrashReporter.h"
#include "Vek/CrashHandler/SignalSafeWrite.h"

#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace Korvel {
namespace CrashHandler {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAlternateStackBytes = 256 * 1024;
constexpr int kBacktraceFrames = 64;

// What the handler reads. Set in normal context before the handlers go in.
struct State {
    std::mutex mutex; // Install/Uninstall among themselves
    CrashReporter* reporter = nullptr;
    bool installed = false;
    struct sigaction previous[kSignalCount] = {};
    std::unique_ptr<char[]> alternateStack;
    // 0: idle, 1: a thread is writing a report, 2: written.
    std::atomic<int> reportState{0};
};

State& GetState()
{
    // Never destroyed: a signal may come during static destruction.
    static State* const state = new State;
    return *state;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

// Puts every previous handler back; one that ignored a fatal signal becomes
// the default, so that the process still ends.
void RestorePreviousHandlers(State& state)
{
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action = state.previous[i];
        if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) {
            action.sa_handler = SIG_DFL;
        }
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

void WriteReport(int fd, const CrashReporter& reporter, int signal, const siginfo_t* info, uint64_t seconds,
                 void* const* frames, int frameCount)
{
    WriteText(fd, "Korvel crash report\nsignal: ");
    WriteDecimal(fd, static_cast<uint64_t>(signal));
    WriteText(fd, " ");
    WriteText(fd, SignalName(signal));
    WriteText(fd, "\npid: ");
    WriteDecimal(fd, static_cast<uint64_t>(::getpid()));
    WriteText(fd, "\ntime: ");
    WriteDecimal(fd, seconds);
    if (info && info->si_code > 0 && signal != SIGABRT) {
        WriteText(fd, "\nfault address: ");
        WriteHex(fd, reinterpret_cast<uintptr_t>(info->si_addr));
    }
    WriteText(fd, "\n");
    reporter.WriteDetails(fd);
    WriteText(fd, "backtrace:\n");
    ::backtrace_symbols_fd(frames, frameCount, fd);
}

void HandleFatalSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    State& state = GetState();

    int idle = 0;
    if (state.reportState.compare_exchange_strong(idle, 1)) {
        void* frames[kBacktraceFrames];
        const int frameCount = ::backtrace(frames, kBacktraceFrames);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const uint64_t seconds = static_cast<uint64_t>(now.tv_sec);

        if (CrashReporter* reporter = state.reporter) {
            char name[128];
            const int fd = reporter->CreateReportFile(name, sizeof name, seconds, ::getpid());
            if (fd >= 0) {
                WriteReport(fd, *reporter, signal, info, seconds, frames, frameCount);
                ::fsync(fd);
                ::close(fd);
                WriteText(STDERR_FILENO, "Crash report written to ");
                WriteText(STDERR_FILENO, reporter->Directory());
                WriteText(STDERR_FILENO, "/");
                WriteText(STDERR_FILENO, name);
                WriteText(STDERR_FILENO, "\n");
            }
            if (fd < 0 || reporter->EchoToStderr()) {
                WriteReport(STDERR_FILENO, *reporter, signal, info, seconds, frames, frameCount);
            }
        }
        state.reportState.store(2);
    } else {
        // Another thread is writing the report; let it finish before the
        // process goes down, but never wait forever.
        for (int i = 0; i < 100 && state.reportState.load() == 1; ++i) {
            const timespec pause{0, 50 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }

    RestorePreviousHandlers(state);
    // A signal sent by a process (abort, kill) must be sent again to reach
    // the previous handler; a fault comes back by itself when the faulting
    // instruction runs again after we return.
    if (!info || info->si_code <= 0) {
        ::raise(signal);
    }
    errno = savedErrno;
}

} // namespace

void FatalSignalHandler::Install(CrashReporter& reporter)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.installed) {
        return;
    }
    state.reporter = &reporter;
    state.reportState.store(0);

    // backtrace() loads libgcc on first use, which may allocate: do it now,
    // not inside the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // A stack kept from an earlier round may still be another thread's
    // alternate stack: use it again rather than free it.
    if (!state.alternateStack) {
        state.alternateStack = std::make_unique<char[]>(kAlternateStackBytes);
    }
    stack_t stack{};
    stack.ss_sp = state.alternateStack.get();
    stack.ss_size = kAlternateStackBytes;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = HandleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal in the handler's own thread finds the signal
    // blocked: the kernel then ends the process at once, which is what we want.
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &action, &state.previous[i]);
    }
    state.installed = true;
}

void FatalSignalHandler::Uninstall()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.installed) {
        return;
    }
    for (size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], &state.previous[i], nullptr);
    }
    state.installed = false;

    if (state.alternateStack) {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == state.alternateStack.get() &&
            !(current.ss_flags & SS_ONSTACK)) {
            stack_t disable{};
            disable.ss_flags = SS_DISABLE;
            ::sigaltstack(&disable, nullptr);
            state.alternateStack.reset();
        }
        // Otherwise another thread installed it, or another owner replaced
        // it: the memory stays, since a handler may still run on it.
    }
}

} // namespace CrashHandler
} // namespace Korvel
