#pragma once

#include "logic/downloader/IThreadPool.h"

#include <glog/logging.h>

#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Korvel {

// Queues calls of T's operations on a thread pool. The arguments are copied
// into the queued call; a std::exception that the call raises is logged and
// goes no further, so the calls queued after it still run.
template <typename T, typename = void>
class EventsDispatcher {
public:
    EventsDispatcher(std::shared_ptr<IThreadPool> threadPool, T& target)
        : m_threadPool(std::move(threadPool)), m_target(&target)
    {}

    template <typename... Parameters, typename... Args>
    void DispatchEvent(void (T::*method)(Parameters...), Args&&... args)
    {
        m_threadPool->ExecuteTaskAsync(
            [target = m_target, method,
             arguments = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() mutable {
                try {
                    // Each queued call runs once, so its copies can be moved in.
                    std::apply([&](auto&... values) { (target->*method)(std::move(values)...); }, arguments);
                } catch (const std::exception& e) {
                    LOG(INFO) << e.what();
                }
            });
    }

private:
    std::shared_ptr<IThreadPool> m_threadPool;
    T* m_target;
};

} // namespace Korvel
