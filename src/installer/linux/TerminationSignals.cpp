#include "installer/TerminationSignals.h"

#include "Vek/OS/UniqueFd.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace Korvel {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// What the handler touches: lock-free atomics, the state that a signal
// handler cannot do without.
std::atomic<int> g_wakeFd{-1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void OnTerminationSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        // A full pipe already holds a wake-up: nothing is lost when this fails.
        const ssize_t written = ::write(fd, &byte, 1);
        static_cast<void>(written);
    }
    errno = savedErrno;
}

} // namespace

class TerminationSignals::Impl {
public:
    Impl()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            // Without the pipe the signals keep their default action. The log
            // does not exist yet.
            std::cerr << "installer: no pipe for the termination signals: " << std::strerror(errno) << '\n';
            return;
        }
        m_readEnd.reset(ends[0]);
        m_writeEnd.reset(ends[1]);
        g_received = 0;
        g_wakeFd = m_writeEnd.get();
        struct sigaction action {};
        action.sa_handler = &OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the first signal asks for the orderly end, a second
        // one finds the default action again and ends the program at once.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            ::sigaction(kSignals[i], nullptr, &m_previous[i]);
            // A signal ignored from the start stays ignored ("nohup installer").
            if (m_previous[i].sa_handler != SIG_IGN) {
                ::sigaction(kSignals[i], &action, nullptr);
            }
        }
        m_installed = true;
    }

    ~Impl()
    {
        m_notifier.reset();
        if (m_installed) {
            for (std::size_t i = 0; i < kSignalCount; ++i) {
                ::sigaction(kSignals[i], &m_previous[i], nullptr);
            }
        }
        g_wakeFd = -1;
    }

    void Watch(std::function<void(int)> onSignal)
    {
        if (!m_readEnd) {
            return;
        }
        m_onSignal = std::move(onSignal);
        m_notifier = std::make_unique<QSocketNotifier>(m_readEnd.get(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Deliver(); });
    }

    void StopWatching()
    {
        m_notifier.reset();
        m_onSignal = nullptr;
    }

    int WakeFd() const { return m_readEnd.get(); }

private:
    void Deliver()
    {
        char bytes[16];
        while (::read(m_readEnd.get(), bytes, sizeof bytes) > 0) {
        }
        if (m_onSignal) {
            m_onSignal(g_received.load());
        }
    }

    Util::UniqueFd m_readEnd;
    Util::UniqueFd m_writeEnd;
    struct sigaction m_previous[kSignalCount] = {};
    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
};

TerminationSignals::TerminationSignals() : m_impl(std::make_unique<Impl>()) {}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::Watch(std::function<void(int signal)> onSignal)
{
    m_impl->Watch(std::move(onSignal));
}

void TerminationSignals::StopWatching()
{
    m_impl->StopWatching();
}

int TerminationSignals::Received() const
{
    return g_received.load();
}

int TerminationSignals::WakeFd() const
{
    return m_impl->WakeFd();
}

} // namespace Korvel
