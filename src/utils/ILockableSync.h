#pragma once

namespace Korvel {

// A named lock. Lock and TryLock give true when the lock is now held;
// destroying the object releases it.
class ILockableSync {
public:
    virtual ~ILockableSync() = default;
    virtual bool Lock() = 0;
    virtual bool TryLock(unsigned int timeout) = 0;
    virtual void Unlock() = 0;
};

} // namespace Korvel
