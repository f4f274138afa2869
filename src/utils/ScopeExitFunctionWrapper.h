#pragma once

#include <functional>
#include <utility>

namespace Korvel {

// Runs a callable exactly once when the scope is left, however it is left.
class ScopeExitFunctionWrapper {
public:
    explicit ScopeExitFunctionWrapper(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExitFunctionWrapper()
    {
        if (m_action) {
            m_action();
        }
    }
    ScopeExitFunctionWrapper(const ScopeExitFunctionWrapper&) = delete;
    ScopeExitFunctionWrapper& operator=(const ScopeExitFunctionWrapper&) = delete;

private:
    std::function<void()> m_action;
};

} // namespace Korvel
