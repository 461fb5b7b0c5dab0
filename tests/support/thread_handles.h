#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "threading/platform.h"

namespace quendix_test {

// Thread handles that are open now: the stand-in layer's own count, or the
// process's handle count under Windows (wine reports 0 there, so the count
// only checks something on a real Windows system).
inline size_t OpenThreadHandles() {
#if defined(_WIN32)
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    return Velmora::corvath::platform::testing::OpenThreadHandles();
#endif
}

// CloseHandle calls that named no open handle; the Windows services do not
// tell, so there it is always 0.
inline size_t FailedHandleCloses() {
#if defined(_WIN32)
    return 0;
#else
    return Velmora::corvath::platform::testing::FailedHandleCloses();
#endif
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

#if !defined(_WIN32)
// Installs the stand-in layer's CreateThread fault and wait hooks for one
// scope.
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
#endif

}  // namespace quendix_test
