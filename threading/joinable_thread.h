#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "threading/platform.h"

namespace Velmora {
namespace corvath {

// One operating-system thread that runs a stored function object, started and
// joined by its owner. Failures come back as the platform's error codes.
//
// The object must outlive its thread: the owner joins a joinable thread before
// destroying it, and keeps the object of a detached thread until its function
// has returned.
class JoinableThread {
public:
    // Stores copies of the function and the name; does not start the thread.
    // threadFunction must not be empty and must not let an exception leave it.
    // A thread that is not joinable is detached the moment it starts.
    JoinableThread(const std::function<void()>& threadFunction, const std::string& name,
                   bool joinable);
    // Closes a handle still held; never waits for the thread.
    ~JoinableThread();
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    // Creates and starts the thread: 0 on success, else the platform's error
    // code (and the object stays not started). At most once per object.
    int32_t Start();
    // Waits until the thread has ended and closes its handle: 0 on success or
    // when nothing was started, else the platform's error code (as for a
    // detached thread, which has no handle to wait on). The object is not
    // started afterwards either way.
    int32_t Join();

    // The routine given to the platform: runs the JoinableThread's function
    // and ends the thread with exit code 0.
    static platform::DWORD CORVATH_THREAD_CALL ThreadEntry(void* parameter);

private:
    platform::DWORD threadId = 0;
    platform::HANDLE handle = nullptr;
    std::function<void()> threadFunction;
    std::string name;
    bool started = false;
    bool joinable;
};

}  // namespace corvath
}  // namespace Velmora
