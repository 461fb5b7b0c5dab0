#pragma once

// The operating-system services that the thread library is built on: critical
// sections, condition variables, thread handles and the calling thread's last
// error code. On Windows they are the system's own (the thread-handle and
// sleep calls through a thin layer that the tests can watch); elsewhere a
// small layer of ours over POSIX threads gives the same operations with the
// same meaning, so that Mutex, ConditionVariable and JoinableThread read
// alike on both.
//
// Everything is reached through Velmora::corvath::platform.

#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Calling convention of a thread routine.
#define CORVATH_THREAD_CALL WINAPI

namespace Velmora {
namespace corvath {
namespace platform {

using ::BOOL;
using ::CONDITION_VARIABLE;
using ::CRITICAL_SECTION;
using ::DWORD;
using ::HANDLE;
using ::LPTHREAD_START_ROUTINE;

using ::DeleteCriticalSection;
using ::EnterCriticalSection;
using ::GetLastError;
using ::InitializeConditionVariable;
using ::InitializeCriticalSection;
using ::LeaveCriticalSection;
using ::SetLastError;
using ::WakeAllConditionVariable;
using ::WakeConditionVariable;

constexpr DWORD kInfinite = INFINITE;
constexpr DWORD kWaitObject0 = WAIT_OBJECT_0;
constexpr DWORD kWaitFailed = WAIT_FAILED;

// The system's thread-handle and sleep services, each through a thin call of
// ours (threading/platform_windows.cpp) that keeps the platform::testing
// counts and calls the hooks a test has set; with none set (the library sets
// none) each passes its arguments and result straight through.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES securityAttributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds);

// The packed version number of the running system: major version in the low
// byte, minor version in the next one.
inline DWORD SystemVersion() {
    return ::GetVersion();
}

}  // namespace platform
}  // namespace corvath
}  // namespace Velmora

#else  // POSIX threads

#include <pthread.h>

#define CORVATH_THREAD_CALL

namespace Velmora {
namespace corvath {
namespace platform {

using BOOL = int;
using DWORD = uint32_t;
// A thread handle: an opaque token, null when there is none.
using HANDLE = void*;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// The wait of SleepConditionVariableCS and WaitForSingleObject without a
// time limit.
constexpr DWORD kInfinite = 0xFFFFFFFFu;
// WaitForSingleObject's result when the object was signalled (the thread ended)
// and when the wait failed.
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitFailed = 0xFFFFFFFFu;

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

// Needs no release by its user: it frees its POSIX condition itself.
class CONDITION_VARIABLE {
public:
    CONDITION_VARIABLE() = default;
    CONDITION_VARIABLE(const CONDITION_VARIABLE&) = delete;
    CONDITION_VARIABLE& operator=(const CONDITION_VARIABLE&) = delete;
    ~CONDITION_VARIABLE();

    pthread_cond_t condition;
    bool initialized = false;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

void InitializeConditionVariable(CONDITION_VARIABLE* variable);
void WakeConditionVariable(CONDITION_VARIABLE* variable);
void WakeAllConditionVariable(CONDITION_VARIABLE* variable);
// Releases the section, sleeps until woken or until milliseconds have passed
// (kInfinite: no limit), and holds the section again. Nonzero when woken, zero
// when the time ran out (last error ETIMEDOUT) or the wait failed; it may also
// return nonzero without any wake-up.
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds);

// Starts routine(parameter) on a new thread at once and returns its handle,
// writing a process-unique identifier to *threadId when it is not null. On
// failure returns null and sets the last error. Only null security attributes,
// the default stack size (0) and no creation flags (0) are supported.
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// Waits until the thread of the handle has ended (only kInfinite is
// supported). kWaitObject0 on success, else kWaitFailed with the last error
// set, as for a null or closed handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Releases a thread handle; the thread runs on. Nonzero on success, zero for a
// null, unknown or already closed handle (last error EBADF).
BOOL CloseHandle(HANDLE handle);
// The calling thread's last error code; each thread has its own.
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace platform
}  // namespace corvath
}  // namespace Velmora

#endif

namespace Velmora {
namespace corvath {
namespace platform {

// What the tests watch and inject in the thread services, on both platforms.
// Nothing in the library sets a hook.
namespace testing {

// Thread handles given by CreateThread and not yet closed.
size_t OpenThreadHandles();
// CloseHandle calls that named no open handle (a second close, for example).
size_t FailedHandleCloses();
// Called at the start of every CreateThread while set: a nonzero result makes
// that CreateThread fail with the result as its error code; an exception
// leaves CreateThread unchanged. Set and reset it only while no thread is
// being created.
void SetCreateThreadFault(std::function<DWORD()> fault);
// Called at the start of every WaitForSingleObject while set, on the waiting
// thread. Same rule for setting it.
void SetWaitHook(std::function<void()> hook);
// Called at the start of every SleepConditionVariableCS while set, on the
// sleeping thread, with the section held. Set and reset it only while no
// other thread uses the thread services.
void SetSleepHook(std::function<void()> hook);

}  // namespace testing

}  // namespace platform
}  // namespace corvath
}  // namespace Velmora
