#pragma once

#include <cstdint>

#include "threading/mutex.h"
#include "threading/platform.h"

namespace Velmora {
namespace corvath {

// Waiting for, and signalling, a condition guarded by a Mutex; one platform
// condition variable used in place. Waits may end without a notification, so
// every caller tests its condition again in a loop. Notifications are not
// stored: with nobody waiting they have no effect.
class ConditionVariable {
public:
    ConditionVariable() { platform::InitializeConditionVariable(&variable); }
    ~ConditionVariable() = default;  // the platform's variable needs no release
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Wakes one waiting thread, if any.
    void NotifyOne() { platform::WakeConditionVariable(&variable); }
    // Wakes every waiting thread.
    void NotifyAll() { platform::WakeAllConditionVariable(&variable); }

    // Releases mutex (held by the caller) while sleeping, holds it again on
    // return. No time limit.
    void Wait(Mutex& mutex) {
        platform::SleepConditionVariableCS(&variable, &mutex.section, platform::kInfinite);
    }

    // As Wait, with a limit of TimeLimitMilliseconds(seconds, nanoseconds).
    // Returns true when the wait timed out or failed, false when the thread
    // was woken.
    bool TimedWait(Mutex& mutex, int32_t seconds, uint32_t nanoseconds) {
        return platform::SleepConditionVariableCS(&variable, &mutex.section,
                                                  TimeLimitMilliseconds(seconds, nanoseconds)) == 0;
    }

    // seconds * 1000 + nanoseconds / 1,000,000 in unsigned 32-bit arithmetic
    // (wrapping); a part of a millisecond adds nothing.
    static constexpr uint32_t TimeLimitMilliseconds(int32_t seconds, uint32_t nanoseconds) {
        return static_cast<uint32_t>(seconds) * 1000u + nanoseconds / 1000000u;
    }

private:
    platform::CONDITION_VARIABLE variable;
};

}  // namespace corvath
}  // namespace Velmora
