#pragma once

#include "threading/mutex.h"

namespace Velmora {
namespace corvath {

// Holds a Mutex for its own lifetime, so the mutex is released also when an
// exception leaves the block.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : mutex(&mutex) { this->mutex->Lock(); }
    ~ScopedLock() { mutex->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* mutex;
};

}  // namespace corvath
}  // namespace Velmora
