#pragma once

#include "threading/platform.h"

namespace Velmora {
namespace corvath {

class ConditionVariable;

// An exclusive lock over one platform critical section, used in place. A
// holder never locks it again, and it is unlocked when destroyed.
class Mutex {
public:
    Mutex() { platform::InitializeCriticalSection(&section); }
    ~Mutex() { platform::DeleteCriticalSection(&section); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Returns once the calling thread holds the mutex.
    void Lock() { platform::EnterCriticalSection(&section); }
    void Unlock() { platform::LeaveCriticalSection(&section); }

private:
    friend class ConditionVariable;

    platform::CRITICAL_SECTION section;
};

}  // namespace corvath
}  // namespace Velmora
