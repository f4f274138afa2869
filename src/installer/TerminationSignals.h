#pragma once

#include <functional>
#include <memory>

namespace Korvel {

// Turns SIGTERM, SIGINT and SIGHUP into the orderly end that a confirmed close
// of the window gives. The handler only notes the signal and writes a byte
// into a pipe; the main thread's event loop reads the pipe and runs the
// callback there. The crash reporter's signals (SIGSEGV, SIGABRT, ...) are
// left alone, and so is a signal that was ignored when the program started
// (nohup). A second signal of the same kind ends the program at once. Before
// the window exists, the program's start looks at Received() between its
// steps and ends there, with nothing left behind.
// One object per process, made on the main thread.
class TerminationSignals {
public:
    TerminationSignals();
    // Puts the earlier handlers back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on `onSignal` runs on the calling thread's event loop for each
    // signal; one that came earlier is delivered when the loop starts. Needs
    // the QCoreApplication.
    void Watch(std::function<void(int signal)> onSignal);
    void StopWatching();
    // The first signal received; 0 when none came.
    int Received() const;
    // Readable once a signal has come: a wait before the window's loop
    // watches this too, so that a signal ends it. -1 when the signals keep
    // their default action.
    int WakeFd() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvel
