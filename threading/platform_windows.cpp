// The thin layer over the Windows thread-handle and sleep services of
// platform.h: it keeps the set of thread handles it gave out, so that the
// tests can count open handles and closes of handles that are not open, and
// calls the hooks a test has set. The library sets no hook, so every call
// reaches the system with the caller's arguments and gives back its result.
// Elsewhere this file is empty: platform_posix.cpp stands in for the system.
#if defined(_WIN32)

#include <new>
#include <unordered_set>
#include <utility>

#include "threading/platform.h"

namespace Velmora {
namespace corvath {
namespace platform {

namespace {

struct HandleRegistry {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_set<HANDLE> open;
    size_t failedCloses = 0;
    std::function<DWORD()> createFault;
    std::function<void()> waitHook;
    std::function<void()> sleepHook;
};

HandleRegistry& Registry() {
    static HandleRegistry* registry = new HandleRegistry;  // lives until the process ends
    return *registry;
}

class RegistryLock {
public:
    RegistryLock() { AcquireSRWLockExclusive(&Registry().lock); }
    ~RegistryLock() { ReleaseSRWLockExclusive(&Registry().lock); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES securityAttributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId) {
    HandleRegistry& registry = Registry();
    if (registry.createFault) {
        const DWORD fault = registry.createFault();
        if (fault != 0) {
            ::SetLastError(fault);
            return nullptr;
        }
    }
    HANDLE handle =
        ::CreateThread(securityAttributes, stackSize, routine, parameter, creationFlags, threadId);
    if (handle != nullptr) {
        const DWORD error = ::GetLastError();
        try {
            RegistryLock lock;
            registry.open.insert(handle);
        } catch (const std::bad_alloc&) {
            // Not counted; the thread and its handle are the caller's all the same.
        }
        ::SetLastError(error);
    }
    return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (Registry().waitHook) {
        Registry().waitHook();
    }
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    HandleRegistry& registry = Registry();
    bool wasOpen;
    {
        RegistryLock lock;
        wasOpen = registry.open.erase(handle) != 0;
    }
    const BOOL closed = ::CloseHandle(handle);
    if (!wasOpen || closed == 0) {
        const DWORD error = ::GetLastError();
        RegistryLock lock;
        ++registry.failedCloses;
        ::SetLastError(error);
    }
    return closed;
}

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    if (Registry().sleepHook) {
        Registry().sleepHook();
    }
    return ::SleepConditionVariableCS(variable, section, milliseconds);
}

namespace testing {

size_t OpenThreadHandles() {
    RegistryLock lock;
    return Registry().open.size();
}

size_t FailedHandleCloses() {
    RegistryLock lock;
    return Registry().failedCloses;
}

void SetCreateThreadFault(std::function<DWORD()> fault) {
    Registry().createFault = std::move(fault);
}

void SetWaitHook(std::function<void()> hook) {
    Registry().waitHook = std::move(hook);
}

void SetSleepHook(std::function<void()> hook) {
    Registry().sleepHook = std::move(hook);
}

}  // namespace testing

}  // namespace platform
}  // namespace corvath
}  // namespace Velmora

#endif
