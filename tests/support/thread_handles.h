#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "threading/platform.h"

namespace quendix_test {

// Thread handles that the platform layer gave out and that are not closed
// yet, on POSIX threads and on the Windows services alike.
inline size_t OpenThreadHandles() {
    return Velmora::corvath::platform::testing::OpenThreadHandles();
}

// CloseHandle calls that named no open handle.
inline size_t FailedHandleCloses() {
    return Velmora::corvath::platform::testing::FailedHandleCloses();
}

// Records the handle counts on construction; Leaked()/DoubleCloses() tell how
// they changed since.
class HandleAudit {
public:
    HandleAudit() : open(OpenThreadHandles()), failedCloses(FailedHandleCloses()) {}
    long Leaked() const { return static_cast<long>(OpenThreadHandles()) - static_cast<long>(open); }
    size_t DoubleCloses() const { return FailedHandleCloses() - failedCloses; }

private:
    size_t open;
    size_t failedCloses;
};

// Installs the platform layer's CreateThread fault, wait and sleep hooks for
// one scope.
class ScopedCreateThreadFault {
public:
    explicit ScopedCreateThreadFault(std::function<Velmora::corvath::platform::DWORD()> fault) {
        Velmora::corvath::platform::testing::SetCreateThreadFault(std::move(fault));
    }
    ~ScopedCreateThreadFault() { Velmora::corvath::platform::testing::SetCreateThreadFault({}); }
};

class ScopedWaitHook {
public:
    explicit ScopedWaitHook(std::function<void()> hook) {
        Velmora::corvath::platform::testing::SetWaitHook(std::move(hook));
    }
    ~ScopedWaitHook() { Velmora::corvath::platform::testing::SetWaitHook({}); }
};

class ScopedSleepHook {
public:
    explicit ScopedSleepHook(std::function<void()> hook) {
        Velmora::corvath::platform::testing::SetSleepHook(std::move(hook));
    }
    ~ScopedSleepHook() { Velmora::corvath::platform::testing::SetSleepHook({}); }
};

}  // namespace quendix_test
