#pragma once

// A process runner for tests: starts nothing, records every Execute and
// reports like the real runner - the start at once on the calling thread, the
// finish queued for the next DoMainThreadWork (waking the owner through
// workQueued). The outcome of each call is chosen by a function; one that
// gives nothing holds the finish back until the test calls Finish.
//
//   runner->SetOutcome([](const FakeProcessExecutor::Execution& e) {
//       return std::optional<State>(e.name == "bad" ? State::UnknownError : State::Success);
//   });

#include "utils/IProcessExecutor.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Korvel {
namespace Test {

class FakeProcessExecutor : public IProcessExecutor {
public:
    using Mode = IProcessExecutorObserver::Mode;
    using State = IProcessExecutorObserver::ProcessState;

    struct Execution {
        Mode mode;
        std::string name;
        boost::filesystem::path path;
        std::vector<std::string> args;
    };

    FakeProcessExecutor(IProcessExecutorObserver& observer, ProcessExecutorOptions options);

    void Execute(Mode mode, const std::string& name, const boost::filesystem::path& path,
                 const std::vector<std::string>& args) override;
    void DoMainThreadWork() override;

    // Success for every call unless set.
    void SetOutcome(std::function<std::optional<State>(const Execution&)> outcome);
    // Execute throws std::runtime_error while set, before anything is reported.
    void SetThrowing(bool throwing);
    // Queues a finish report, as the runner does when a held-back child ends. Any thread.
    void Finish(Mode mode, const std::string& name, State state);

    // How often DoMainThreadWork ran: once per pass of the owner's loop while it works.
    std::size_t WorkPasses() const { return m_workPasses.load(); }

    std::vector<Execution> Executions() const;
    // The names given to Execute in that mode, in order.
    std::vector<std::string> Names(Mode mode) const;

private:
    IProcessExecutorObserver& m_observer;
    ProcessExecutorOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<Execution> m_executions;
    std::vector<std::tuple<Mode, std::string, State>> m_finished;
    std::function<std::optional<State>(const Execution&)> m_outcome;
    bool m_throwing = false;
    std::atomic<std::size_t> m_workPasses{0};
};

} // namespace Test
} // namespace Korvel
