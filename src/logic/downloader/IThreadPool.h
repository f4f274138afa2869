#pragma once

#include <functional>

namespace Korvel {

// Where a component hands calls that must run on another thread.
class IThreadPool {
public:
    virtual ~IThreadPool() = default;
    virtual void ExecuteTaskAsync(std::function<void()> task) = 0;
};

} // namespace Korvel
