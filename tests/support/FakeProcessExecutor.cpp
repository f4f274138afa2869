/*
 * Plays a process runner from memory. Execute records the call, reports its start and passes the
 * state that the outcome function gives to Finish, which queues it; DoMainThreadWork then hands
 * the queue to the observer. One mutex guards the records, the queue, the outcome function and the
 * throwing flag. It is released before outside code runs, so that code can call back in without a
 * deadlock.
 */
#include "FakeProcessExecutor.h"

#include <stdexcept>
#include <utility>

namespace Korvel {
namespace Test {

FakeProcessExecutor::FakeProcessExecutor(IProcessExecutorObserver& observer, ProcessExecutorOptions options)
    : m_observer(observer), m_options(std::move(options))
{}

void FakeProcessExecutor::Execute(Mode mode, const std::string& name, const boost::filesystem::path& path,
                                  const std::vector<std::string>& args)
{
    Execution execution{mode, name, path, args};
    std::function<std::optional<State>(const Execution&)> outcome;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Throws ahead of the recording, so a failed call does not show up in Executions().
        if (m_throwing) {
            throw std::runtime_error("thread constructor failed");
        }
        m_executions.push_back(execution);
        outcome = m_outcome;
    }
    m_observer.OnProcessStarted(mode, name);
    // With no function set the state is Success; an empty optional from the function queues
    // nothing.
    const std::optional<State> state = outcome ? outcome(execution) : std::optional<State>(State::Success);
    if (state) {
        Finish(mode, name, *state);
    }
}

void FakeProcessExecutor::DoMainThreadWork()
{
    ++m_workPasses;
    std::vector<std::tuple<Mode, std::string, State>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties the queue in one step: a finish queued by the observer during the loop
        // below waits for the next pass.
        finished.swap(m_finished);
    }
    for (const auto& [mode, name, state] : finished) {
        m_observer.OnProcessFinished(mode, name, state);
    }
}

void FakeProcessExecutor::SetOutcome(std::function<std::optional<State>(const Execution&)> outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = std::move(outcome);
}

void FakeProcessExecutor::SetThrowing(bool throwing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_throwing = throwing;
}

void FakeProcessExecutor::Finish(Mode mode, const std::string& name, State state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.emplace_back(mode, name, state);
    }
    if (m_options.workQueued) {
        m_options.workQueued();
    }
}

std::vector<FakeProcessExecutor::Execution> FakeProcessExecutor::Executions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executions;
}

std::vector<std::string> FakeProcessExecutor::Names(Mode mode) const
{
    std::vector<std::string> names;
    // Walks a copy, so the lock is not held here.
    for (const Execution& execution : Executions()) {
        if (execution.mode == mode) {
            names.push_back(execution.name);
        }
    }
    return names;
}

} // namespace Test
} // namespace Korvel
