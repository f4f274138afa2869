#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace Korvel {
namespace Core {

template <typename TObserver>
class EventPublisher {
public:
    virtual void RegisterEventHandler(TObserver* observer) = 0;
    virtual void UnregisterEventHandler(TObserver* observer) = 0;
    virtual ~EventPublisher() = default;
};

// Runs each observer call at once, on the calling thread.
struct SyncExecutePolicy {
    template <typename F>
    static void Execute(F&& call)
    {
        call();
    }
};

// An observer list: registration without duplicates, removal of the first
// match, and notification of every observer over a copy of the list.
template <typename TObserver, typename TExecutePolicy = SyncExecutePolicy>
class EventHandlerList : public virtual EventPublisher<TObserver> {
public:
    void RegisterEventHandler(TObserver* observer) override
    {
        if (observer == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
            m_observers.push_back(observer);
        }
    }

    void UnregisterEventHandler(TObserver* observer) override
    {
        if (observer == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        auto it = std::find(m_observers.begin(), m_observers.end(), observer);
        if (it != m_observers.end()) {
            m_observers.erase(it);
        }
    }

    // Calls f(observer) for every registered observer in registration order,
    // under the dispatch lock so passes of different threads never interleave.
    template <typename F>
    void PerformForEachEventHandler(F f)
    {
        std::vector<TObserver*> observers;
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            observers = m_observers;
        }
        std::lock_guard<std::recursive_mutex> dispatch(m_dispatchLock);
        for (TObserver* observer : observers) {
            TExecutePolicy::Execute(std::bind(f, observer));
        }
    }

private:
    std::vector<TObserver*> m_observers;
    std::recursive_mutex m_listLock;
    std::recursive_mutex m_dispatchLock;
};

} // namespace Core
} // namespace Korvel
