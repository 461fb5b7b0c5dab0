#pragma once

#include <condition_variable>
#include <mutex>

namespace quendix_test {

// A one-way gate: threads that Wait() block until someone Open()s it; once
// open it stays open.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

}  // namespace quendix_test
