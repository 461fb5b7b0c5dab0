#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quendix_test {

// Runs body(t) on count threads, t = 0 .. count - 1, that start it at the
// same moment: each waits until all of them are running. Returns once every
// one has finished.
inline void RunOnThreadsAtOnce(unsigned count, const std::function<void(unsigned)>& body) {
    std::mutex mutex;
    std::condition_variable ready;
    unsigned waiting = 0;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                ready.notify_all();
                ready.wait(lock, [&] { return waiting == count; });
            }
            body(t);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace quendix_test
