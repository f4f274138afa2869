// Sets up crash reporting the way the installer does, leaves a breadcrumb and
// a tracked exception, and then fails in the way its argument names:
//   segv, abort, bus, fpe, ill, stack-overflow, thread-segv: crash so;
//   chained: crash with a handler of its own installed before ours;
//   removed: remove crash reporting again, then crash.
#include "Vek/CrashHandler/CrashHandler.h"

#include <glog/logging.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kChainedExitCode = 42;

void PreviousHandler(int)
{
    const char text[] = "previous handler ran\n";
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(kChainedExitCode);
}

// The faults below are meant. In a sanitizer build they must still reach
// the crash handler as signals: UBSan is kept out of these functions and
// ASan and TSan leave the fatal signals alone (see kLeaveFatalSignalsAlone).
__attribute__((no_sanitize("undefined"))) void Segv()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void Bus()
{
    // Touching a mapped page past the end of a file raises SIGBUS.
    char name[] = "/tmp/vek-crash-helper-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED) {
        std::raise(SIGBUS);
    }
    [[maybe_unused]] const char value = page[0];
}

__attribute__((no_sanitize("undefined"))) void Fpe()
{
    // Both operands unknown to the compiler, so a real division runs.
    volatile int numerator = 7;
    volatile int zero = 0;
    volatile int result = numerator / zero;
    (void)result;
}

volatile bool g_stopRecursion = false;

__attribute__((noinline)) int Recurse(volatile int depth)
{
    if (g_stopRecursion) {
        return 0;
    }
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    asm volatile("" ::: "memory");
    return Recurse(depth + 1) + frame[0];
}

// The sanitizers' options that leave the meant faults to the crash handler.
constexpr const char* kLeaveFatalSignalsAlone =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

} // namespace

// Read by AddressSanitizer or ThreadSanitizer at start when this program is
// built with it; an ordinary build never calls them.
extern "C" const char* __asan_default_options()
{
    return kLeaveFatalSignalsAlone;
}

extern "C" const char* __tsan_default_options()
{
    return kLeaveFatalSignalsAlone;
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);

    if (mode == "chained") {
        std::signal(SIGSEGV, PreviousHandler);
    }

    Korvel::Core::SetupCommonCrashHandler([] { return Korvel::CrashHandler::ClientInfo("hw-test-1234"); }, false);
    auto sink = std::make_unique<Korvel::CrashHandler::SentryBreadCrumbsLogSink>(std::unordered_set<int>{0, 1, 2, 3});
    LOG(INFO) << "breadcrumb before crash";
    Korvel::Core::TrackException("std::runtime_error", "tracked before crash");

    if (mode == "removed") {
        sink.reset();
        Korvel::Core::RemoveCommonCrashHandler();
    }

    if (mode == "segv" || mode == "chained" || mode == "removed") {
        Segv();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "bus") {
        Bus();
    } else if (mode == "fpe") {
        Fpe();
    } else if (mode == "ill") {
        __builtin_trap();
    } else if (mode == "stack-overflow") {
        return Recurse(0);
    } else if (mode == "thread-segv") {
        std::thread(Segv).join();
    }

    std::fprintf(stderr, "no crash for mode '%s'\n", mode.c_str());
    return 3;
}
