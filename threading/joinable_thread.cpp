/*
 * Runs a stored function on one platform thread: Start hands over the object itself, and
 * ThreadEntry gets it back on the new thread. A non-null handle means it is still to be closed, by
 * Join or the destructor.
 */
#include "threading/joinable_thread.h"

namespace Velmora {
namespace corvath {

JoinableThread::JoinableThread(const std::function<void()>& threadFunction, const std::string& name,
                               bool joinable)
    : threadFunction(threadFunction), name(name), joinable(joinable) {}

JoinableThread::~JoinableThread() {
    if (started && handle != nullptr) {
        platform::CloseHandle(handle);  // started and never joined: the thread runs on
    }
}

int32_t JoinableThread::Start() {
    handle = platform::CreateThread(nullptr, 0, &JoinableThread::ThreadEntry, this, 0, &threadId);
    if (handle == nullptr) {
        return static_cast<int32_t>(platform::GetLastError());
    }
    started = true;
    if (!joinable) {
        platform::CloseHandle(handle);
        // Null keeps the destructor from closing it twice and makes a later Join fail in its wait.
        handle = nullptr;
    }
    return 0;
}

int32_t JoinableThread::Join() {
    if (!started) {
        return 0;
    }
    const platform::DWORD waited = platform::WaitForSingleObject(handle, platform::kInfinite);
    // The error is read before CloseHandle, which may overwrite it.
    const int32_t code = waited != 0 ? static_cast<int32_t>(platform::GetLastError()) : 0;
    if (handle != nullptr) {
        platform::CloseHandle(handle);
        handle = nullptr;
    }
    // A second Join now returns 0 without waiting.
    started = false;
    return code;
}

platform::DWORD CORVATH_THREAD_CALL JoinableThread::ThreadEntry(void* parameter) {
    static_cast<JoinableThread*>(parameter)->threadFunction();
    return 0;
}

}  // namespace corvath
}  // namespace Velmora
