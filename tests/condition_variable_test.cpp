#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "threading/condition_variable.h"
#include "threading/mutex.h"
#include "threading/scoped_lock.h"

using Velmora::corvath::ConditionVariable;
using Velmora::corvath::Mutex;
using Velmora::corvath::ScopedLock;

TEST(ScopedLockTest, KeepsEveryOtherHolderOut) {
    Mutex mutex;
    uint64_t counter = 0;  // deliberately not atomic: only the lock protects it
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                ScopedLock lock(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, uint64_t{kThreads} * kIncrements);
}

TEST(ScopedLockTest, AThrowInsideTheBlockLeavesTheMutexUnlocked) {
    Mutex mutex;
    EXPECT_THROW(
        {
            ScopedLock lock(mutex);
            throw std::runtime_error("inside the block");
        },
        std::runtime_error);
    // Another thread must get the mutex now (it would block for ever if the
    // throw had left it held).
    bool entered = false;
    std::thread other([&] {
        ScopedLock lock(mutex);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(ConditionVariableTest, TimeLimitIsWrappingMillisecondArithmetic) {
    struct Case {
        int32_t seconds;
        uint32_t nanoseconds;
        uint32_t milliseconds;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 999999, 0},  // a part of a millisecond adds nothing
        {0, 1000000, 1},
        {0, 1999999, 1},
        {1, 0, 1000},
        {2, 1500000000, 3500},
        {0, 4294967295u, 4294},
        {-1, 0, 4294966296u},               // -1000 wrapped
        {-1, 999000000, 4294967295u},       // wraps onto the unlimited wait
        {2147483647, 0, 4294966296u},       // 2,147,483,647,000 mod 2^32
        {-2147483647 - 1, 0, 0},            // -2^31 * 1000 is 0 mod 2^32
        {4294967, 295000000, 4294967295u},  // the largest limit, no wrap
        {4294967, 296000000, 0},            // one past it wraps to 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConditionVariable::TimeLimitMilliseconds(c.seconds, c.nanoseconds),
                  c.milliseconds)
            << c.seconds << " s, " << c.nanoseconds << " ns";
    }
}

TEST(ConditionVariableTest, TimedWaitBelowOneMillisecondTimesOutAtOnce) {
    Mutex mutex;
    ConditionVariable variable;
    ScopedLock lock(mutex);
    EXPECT_TRUE(variable.TimedWait(mutex, 0, 999999));
}

TEST(ConditionVariableTest, TimedWaitReportsTheTimeOutAfterTheLimit) {
    Mutex mutex;
    ConditionVariable variable;
    ScopedLock lock(mutex);
    const auto begin = std::chrono::steady_clock::now();
    bool timedOut = false;
    // A wait may end early without cause (reported as a wake-up); wait again
    // until the platform reports the time-out.
    while (!timedOut && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
        timedOut = variable.TimedWait(mutex, 0, 50000000);
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(timedOut);
    // Windows may end a timed wait up to one timer tick (~16 ms) early.
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
}

TEST(ConditionVariableTest, TimedWaitWokenBeforeTheLimitReportsTheWakeUp) {
    for (const bool all : {false, true}) {
        Mutex mutex;
        ConditionVariable variable;
        ConditionVariable ready;
        bool waiting = false;
        bool signalled = false;
        bool timedOut = false;
        std::thread waiter([&] {
            ScopedLock lock(mutex);
            waiting = true;
            ready.NotifyOne();
            while (!signalled && !timedOut) {
                timedOut = variable.TimedWait(mutex, 2, 1500000000);
            }
        });
        {
            // The waiter holds the mutex from setting waiting until it sleeps,
            // so once this thread holds it the waiter is asleep in TimedWait.
            ScopedLock lock(mutex);
            while (!waiting) {
                ready.Wait(mutex);
            }
            signalled = true;
            if (all) {
                variable.NotifyAll();
            } else {
                variable.NotifyOne();
            }
        }
        waiter.join();
        EXPECT_FALSE(timedOut) << (all ? "NotifyAll" : "NotifyOne");
    }
}

TEST(ConditionVariableTest, NotifyAllWakesEveryWaiter) {
    Mutex mutex;
    ConditionVariable variable;
    bool go = false;
    int waiting = 0;
    int woken = 0;
    ConditionVariable allWaiting;
    constexpr int kWaiters = 4;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            ScopedLock lock(mutex);
            ++waiting;
            allWaiting.NotifyOne();
            while (!go) {
                variable.Wait(mutex);
            }
            ++woken;
        });
    }
    {
        ScopedLock lock(mutex);
        while (waiting < kWaiters) {
            allWaiting.Wait(mutex);
        }
        go = true;
        variable.NotifyAll();
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken, kWaiters);
}
