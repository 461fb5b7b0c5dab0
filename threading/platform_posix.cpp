// The POSIX stand-in for the Windows thread services of platform.h. On Windows
// this file is empty: the system provides them.
#if !defined(_WIN32)

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "threading/platform.h"

namespace Velmora {
namespace corvath {
namespace platform {

namespace {

thread_local DWORD lastError = 0;

// What a thread handle stands for.
struct ThreadObject {
    pthread_t thread;
    std::mutex joinLock;  // serialises waits on the same handle
    bool joined = false;  // the thread ended and was reaped by a wait
};

// What the new thread needs to run; it frees the block itself.
struct ThreadStart {
    LPTHREAD_START_ROUTINE routine;
    void* parameter;
};

// Every open thread handle, so that a wait or close on a handle that is not
// open fails cleanly instead of touching freed memory.
struct HandleRegistry {
    std::mutex lock;
    std::unordered_set<ThreadObject*> open;
    size_t failedCloses = 0;
    DWORD nextThreadId = 1;
    std::function<DWORD()> createFault;
    std::function<void()> waitHook;
    std::function<void()> sleepHook;
};

HandleRegistry& Registry() {
    static HandleRegistry* registry = new HandleRegistry;  // lives until the process ends
    return *registry;
}

void* RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    start.routine(start.parameter);
    return nullptr;
}

// Looks a handle up among the open ones; null when it is not open.
ThreadObject* FindOpen(HANDLE handle) {
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto* object = static_cast<ThreadObject*>(handle);
    return registry.open.count(object) != 0 ? object : nullptr;
}

}  // namespace

CONDITION_VARIABLE::~CONDITION_VARIABLE() {
    if (initialized) {
        pthread_cond_destroy(&condition);
    }
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    // Like a critical section, spin briefly before sleeping: the pool's locks
    // are held for a few instructions at a time.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
#else
    pthread_mutex_init(&section->mutex, nullptr);
#endif
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}

void InitializeConditionVariable(CONDITION_VARIABLE* variable) {
    // Time limits are measured on the monotonic clock, so that setting the
    // system clock neither shortens nor stretches a wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&variable->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    variable->initialized = true;
}

void WakeConditionVariable(CONDITION_VARIABLE* variable) {
    pthread_cond_signal(&variable->condition);
}

void WakeAllConditionVariable(CONDITION_VARIABLE* variable) {
    pthread_cond_broadcast(&variable->condition);
}

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    if (Registry().sleepHook) {
        Registry().sleepHook();
    }
    int result;
    if (milliseconds == kInfinite) {
        result = pthread_cond_wait(&variable->condition, &section->mutex);
    } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        result = pthread_cond_timedwait(&variable->condition, &section->mutex, &deadline);
    }
    if (result != 0) {
        lastError = static_cast<DWORD>(result);
        return 0;
    }
    return 1;
}

HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
    if (securityAttributes != nullptr || stackSize != 0 || creationFlags != 0 ||
        routine == nullptr) {
        lastError = EINVAL;
        return nullptr;
    }
    HandleRegistry& registry = Registry();
    if (registry.createFault) {
        const DWORD fault = registry.createFault();
        if (fault != 0) {
            lastError = fault;
            return nullptr;
        }
    }

    auto* object = new (std::nothrow) ThreadObject;
    auto* start = new (std::nothrow) ThreadStart{routine, parameter};
    DWORD id = 0;
    bool registered = false;
    if (object != nullptr && start != nullptr) {
        try {
            std::lock_guard<std::mutex> guard(registry.lock);
            registry.open.insert(object);
            id = registry.nextThreadId++;
            registered = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!registered) {
        delete object;
        delete start;
        lastError = ENOMEM;
        return nullptr;
    }

    const int result = pthread_create(&object->thread, nullptr, &RunThread, start);
    if (result != 0) {
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            registry.open.erase(object);
        }
        delete object;
        delete start;
        lastError = static_cast<DWORD>(result);
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return object;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (Registry().waitHook) {
        Registry().waitHook();
    }
    ThreadObject* object = FindOpen(handle);
    if (object == nullptr || milliseconds != kInfinite) {
        lastError = object == nullptr ? EBADF : EINVAL;
        return kWaitFailed;
    }
    std::lock_guard<std::mutex> guard(object->joinLock);
    if (!object->joined) {
        const int result = pthread_join(object->thread, nullptr);
        if (result != 0) {
            lastError = static_cast<DWORD>(result);
            return kWaitFailed;
        }
        object->joined = true;
    }
    return kWaitObject0;
}

BOOL CloseHandle(HANDLE handle) {
    HandleRegistry& registry = Registry();
    auto* object = static_cast<ThreadObject*>(handle);
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (registry.open.erase(object) == 0) {
            ++registry.failedCloses;
            lastError = EBADF;
            return 0;
        }
    }
    {
        std::lock_guard<std::mutex> guard(object->joinLock);
        if (!object->joined) {
            pthread_detach(object->thread);  // it runs on and is reaped when it ends
        }
    }
    delete object;
    return 1;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}

namespace testing {

size_t OpenThreadHandles() {
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.open.size();
}

size_t FailedHandleCloses() {
    HandleRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.failedCloses;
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
