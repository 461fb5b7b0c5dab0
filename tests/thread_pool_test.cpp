#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/gate.h"
#include "tests/support/thread_handles.h"
#include "threading/mutex.h"
#include "threading/scoped_lock.h"
#include "threading/thread_pool.h"

using quendix_test::Gate;
using quendix_test::HandleAudit;
using Velmora::corvath::Mutex;
using Velmora::corvath::ScopedLock;
using Velmora::corvath::ThreadPool;

namespace {

// Move-only state that counts its own destruction, as a job's buffer would be
// freed.
class Probe {
public:
    explicit Probe(std::atomic<int>& destroyed) : destroyed(&destroyed) {}
    Probe(Probe&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    Probe& operator=(Probe&&) = delete;
    ~Probe() {
        if (destroyed != nullptr) {
            destroyed->fetch_add(1);
        }
    }

private:
    std::atomic<int>* destroyed;
};

// Holds a pool's only worker busy in a job until Release(); the jobs added
// meanwhile stay queued.
class BusyWorker {
public:
    explicit BusyWorker(ThreadPool& pool) {
        pool.AddJob([this](uint32_t) {
            started.Open();
            release.Wait();
            finished = true;
        });
        started.Wait();
    }
    void Release() { release.Open(); }
    bool Finished() const { return finished; }

private:
    Gate started;
    Gate release;
    std::atomic<bool> finished{false};
};

// Records the order in which jobs ran.
class RunOrder {
public:
    ThreadPool::Job Job(char name) {
        return [this, name](uint32_t) {
            ScopedLock lock(mutex);
            order += name;
        };
    }
    std::string Order() {
        ScopedLock lock(mutex);
        return order;
    }

private:
    Mutex mutex;
    std::string order;
};

template <size_t kPadding>
void CheckJobHoldsMoveOnlyState() {
    std::atomic<int> destroyed{0};
    uint32_t seenIndex = 0;
    int calls = 0;
    std::array<char, kPadding> padding{};
    padding.back() = 'p';
    ThreadPool::Job job = [probe = Probe(destroyed), owned = std::make_unique<int>(7), padding,
                           &seenIndex, &calls](uint32_t workerIndex) {
        seenIndex = workerIndex + static_cast<uint32_t>(*owned);
        calls += padding.back() == 'p' ? 1 : 100;
    };
    job(3);
    EXPECT_EQ(seenIndex, 10u);

    ThreadPool::Job moved = std::move(job);
    EXPECT_FALSE(job);
    ASSERT_TRUE(moved);
    moved(0);
    EXPECT_EQ(seenIndex, 7u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(destroyed.load(), 0);

    ThreadPool::Job assigned;
    assigned = std::move(moved);
    EXPECT_EQ(destroyed.load(), 0);
    assigned = ThreadPool::Job();  // destroyed once, with its state
    EXPECT_EQ(destroyed.load(), 1);

    // A job destroyed without ever running releases its state as well.
    {
        ThreadPool::Job unrun = [probe = Probe(destroyed), padding](uint32_t) {};
    }
    EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace

static_assert(!std::is_copy_constructible<ThreadPool::Job>::value, "jobs are never copied");
static_assert(std::is_nothrow_move_constructible<ThreadPool::Job>::value,
              "jobs move without failing, so the queue never copies them");

TEST(ThreadPoolJobTest, HoldsMoveOnlyStateAndReleasesItOnce) {
    CheckJobHoldsMoveOnlyState<1>();    // held inside the job
    CheckJobHoldsMoveOnlyState<256>();  // too large: held on the heap
}

TEST(ThreadPoolJobTest, AnEmptyJobRaisesWhenCalled) {
    void (*none)(uint32_t) = nullptr;
    ThreadPool::Job jobs[] = {ThreadPool::Job(), ThreadPool::Job(none)};
    for (ThreadPool::Job& job : jobs) {
        EXPECT_FALSE(job);
        EXPECT_THROW(job(0), std::bad_function_call);
    }
}

TEST(ThreadPoolTest, EveryJobRunsOnceOnAWorkerOfThePool) {
    for (const uint32_t workers : {1u, 2u, 4u, 8u}) {
        ThreadPool pool(workers);
        for (int round = 0; round < 3; ++round) {
            constexpr size_t kJobs = 2000;
            // Plain ints: only WaitForJobs orders the workers' writes before
            // the reads below.
            std::vector<int> runs(kJobs, 0);
            std::vector<uint32_t> indices(kJobs, 0);
            std::atomic<int> destroyed{0};
            for (size_t i = 0; i < kJobs; ++i) {
                pool.AddJob([i, &runs, &indices, probe = Probe(destroyed)](uint32_t workerIndex) {
                    ++runs[i];
                    indices[i] = workerIndex;
                });
            }
            pool.WaitForJobs();
            EXPECT_EQ(destroyed.load(), static_cast<int>(kJobs));
            for (size_t i = 0; i < kJobs; ++i) {
                ASSERT_EQ(runs[i], 1) << "job " << i << " with " << workers << " workers";
                ASSERT_LT(indices[i], workers) << "job " << i;
            }
        }
    }
}

TEST(ThreadPoolTest, WaitForJobsReturnsOnlyOnceTheJobIsDestroyed) {
    // A job's captured state (a macroblock buffer, say) is released before
    // the job counts as finished, so that WaitForJobs never returns while a
    // worker still holds it. The job's destructor waits at a gate that only
    // the owner's sleep inside WaitForJobs opens: had the job been counted
    // down first, WaitForJobs would return without sleeping while the
    // destructor still waits.
    Gate destroying;
    Gate release;
    std::atomic<bool> destroyed{false};
    class HeldState {
    public:
        HeldState(Gate& destroying, Gate& release, std::atomic<bool>& destroyed)
            : destroying(&destroying), release(&release), destroyed(&destroyed) {}
        HeldState(HeldState&& other) noexcept
            : destroying(std::exchange(other.destroying, nullptr)),
              release(other.release),
              destroyed(other.destroyed) {}
        HeldState(const HeldState&) = delete;
        HeldState& operator=(const HeldState&) = delete;
        HeldState& operator=(HeldState&&) = delete;
        ~HeldState() {
            if (destroying != nullptr) {
                destroying->Open();
                release->Wait();
                destroyed->store(true);
            }
        }

    private:
        Gate* destroying;
        Gate* release;
        std::atomic<bool>* destroyed;
    };
    const std::thread::id owner = std::this_thread::get_id();
    quendix_test::ScopedSleepHook hook([&release, owner] {
        if (std::this_thread::get_id() == owner) {
            release.Open();
        }
    });
    ThreadPool pool(1);
    pool.AddJob([state = HeldState(destroying, release, destroyed)](uint32_t) {});
    destroying.Wait();  // the job has run and its destructor has begun
    pool.WaitForJobs();
    EXPECT_TRUE(destroyed.load()) << "WaitForJobs returned while the job was being destroyed";
    release.Open();
    pool.Stop(true);
}

TEST(ThreadPoolTest, JobsAddedWhileTheWorkerIsBusyRunNewestFirst) {
    ThreadPool pool(1);
    RunOrder order;
    BusyWorker busy(pool);
    pool.AddJob(order.Job('A'));
    pool.AddJob(order.Job('B'));
    pool.AddJob(order.Job('C'));
    busy.Release();
    pool.WaitForJobs();
    EXPECT_EQ(order.Order(), "CBA");
}

TEST(ThreadPoolTest, WaitForJobsWithNoJobReturnsAtOnce) {
    ThreadPool pool(4);
    pool.WaitForJobs();
    pool.WaitForJobs();
}

TEST(ThreadPoolTest, StopWithWaitRunsEveryQueuedJobAndOnlyTheFirstStopActs) {
    HandleAudit audit;
    std::atomic<int> destroyed{0};
    {
        ThreadPool pool(1);
        RunOrder order;
        BusyWorker busy(pool);
        for (const char name : {'A', 'B', 'C', 'D'}) {
            pool.AddJob(order.Job(name));
        }
        busy.Release();
        pool.Stop(true);
        EXPECT_TRUE(busy.Finished());
        EXPECT_EQ(order.Order(), "DCBA");
        EXPECT_EQ(audit.Leaked(), 0);  // every worker joined and its handle closed

        pool.Stop(true);
        pool.Stop(false);
        // A stopped pool drops new jobs: unrun, and still the caller's, who
        // can run or destroy it.
        bool ran = false;
        ThreadPool::Job dropped([&ran, probe = Probe(destroyed)](uint32_t) { ran = true; });
        pool.AddJob(std::move(dropped));
        EXPECT_FALSE(ran);
        EXPECT_EQ(destroyed.load(), 0);
        dropped(0);
        EXPECT_TRUE(ran);
        pool.WaitForJobs();
        EXPECT_EQ(order.Order(), "DCBA");
    }
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(ThreadPoolTest, DeletingAPoolNeverStoppedRunsItsJobsThenJoins) {
    HandleAudit audit;
    RunOrder order;
    std::atomic<int> destroyed{0};
    auto pool = std::make_unique<ThreadPool>(1);
    {
        BusyWorker busy(*pool);
        pool->AddJob(order.Job('A'));
        pool->AddJob([probe = Probe(destroyed)](uint32_t) {});
        pool->AddJob(order.Job('B'));
        busy.Release();
        pool.reset();
        EXPECT_TRUE(busy.Finished());
    }
    EXPECT_EQ(order.Order(), "BA");
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(ThreadPoolTest, RefusesCountsItsWorkerIndexCannotNumber) {
    HandleAudit audit;
    for (const uint64_t count :
         {uint64_t{0}, uint64_t{0x100000000u}, ~uint64_t{0}, static_cast<uint64_t>(int64_t{-4})}) {
        EXPECT_THROW(ThreadPool pool(count), std::invalid_argument) << count;
    }
    EXPECT_EQ(audit.Leaked(), 0);
}

TEST(ThreadPoolTest, SupportRequiresMajorVersionSixOrMore) {
    struct Case {
        uint32_t version;
        bool supported;
    };
    const Case cases[] = {
        {0x0A280105u, false},  // 5.1, build in the high word
        {0x00000005u, false},  // 5.0
        {0x00000A05u, false},  // minor 10 does not count
        {0x00000006u, true},   // 6.0
        {0x1DB10106u, true},   // 6.1
        {0x0000000Au, true},   // 10.0
        {0x000000FFu, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadPool::IsSupportedVersion(c.version), c.supported) << std::hex << c.version;
    }
    EXPECT_TRUE(ThreadPool::IsSupported());
}

TEST(ThreadPoolTest, WorkersAreNamedByTheirIndex) {
    EXPECT_EQ(ThreadPool::WorkerName(0), "ThreadPool Thread 0");
    EXPECT_EQ(ThreadPool::WorkerName(1), "ThreadPool Thread 1");
    EXPECT_EQ(ThreadPool::WorkerName(12), "ThreadPool Thread 12");
    EXPECT_EQ(ThreadPool::WorkerName(4294967295u), "ThreadPool Thread 4294967295");
}

// These inject faults into the platform layer's thread services or watch
// them.

TEST(ThreadPoolTest, StopWithoutWaitLetsTheRunningJobEndAndNeverRunsQueuedOnes) {
    HandleAudit audit;
    std::atomic<int> destroyed{0};
    RunOrder order;
    {
        ThreadPool pool(1);
        BusyWorker busy(pool);
        for (const char name : {'A', 'B', 'C'}) {
            pool.AddJob([job = order.Job(name), probe = Probe(destroyed)](uint32_t index) mutable {
                job(index);
            });
        }
        // The busy job may end only once Stop has told the workers to stop and
        // waits to join them.
        quendix_test::ScopedWaitHook hook([&busy] { busy.Release(); });
        pool.Stop(false);
        EXPECT_TRUE(busy.Finished());
        EXPECT_EQ(order.Order(), "");
        EXPECT_EQ(destroyed.load(), 0);  // still queued
        pool.WaitForJobs();              // three jobs count as pending: must not hang
    }
    EXPECT_EQ(destroyed.load(), 3);  // destroyed with the pool, unrun
    EXPECT_EQ(order.Order(), "");
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(ThreadPoolTest, WorkersThatFailToStartAreSkippedAndTheOthersServeEveryJob) {
    // The third of five workers fails in the middle of the count; so do the
    // first and the last of four in a second pool. Every index is still
    // tried, and only the started workers run jobs.
    struct Case {
        uint64_t count;
        std::vector<uint32_t> failing;
    };
    const Case cases[] = {{5, {2}}, {4, {0, 3}}};
    for (const Case& c : cases) {
        HandleAudit audit;
        uint32_t creations = 0;
        quendix_test::ScopedCreateThreadFault fault([&creations, &c] {
            const uint32_t index = creations++;
            for (uint32_t failing : c.failing) {
                if (index == failing) {
                    return 11u;
                }
            }
            return 0u;
        });
        {
            ThreadPool pool(c.count);
            EXPECT_EQ(creations, c.count);
            constexpr size_t kJobs = 500;
            std::vector<uint32_t> indices(kJobs, 99);
            for (size_t i = 0; i < kJobs; ++i) {
                pool.AddJob([i, &indices](uint32_t workerIndex) { indices[i] = workerIndex; });
            }
            pool.WaitForJobs();
            for (size_t i = 0; i < kJobs; ++i) {
                ASSERT_LT(indices[i], c.count) << "job " << i;
                for (uint32_t failing : c.failing) {
                    ASSERT_NE(indices[i], failing)
                        << "job " << i << " ran on a worker never started";
                }
            }
        }
        EXPECT_EQ(audit.Leaked(), 0);
        EXPECT_EQ(audit.DoubleCloses(), 0u);
    }
}

TEST(ThreadPoolTest, APoolWithoutAnyStartedWorkerIsRefused) {
    HandleAudit audit;
    quendix_test::ScopedCreateThreadFault fault([] { return 11u; });
    try {
        ThreadPool pool(3);
        FAIL() << "a pool without workers was made";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), 11);
    }
    EXPECT_EQ(audit.Leaked(), 0);
}

TEST(ThreadPoolTest, AFailurePartWayThroughTheConstructorJoinsTheStartedWorkers) {
    HandleAudit audit;
    uint32_t creations = 0;
    quendix_test::ScopedCreateThreadFault fault([&creations]() -> uint32_t {
        if (creations++ == 2) {
            throw std::bad_alloc();
        }
        return 0;
    });
    EXPECT_THROW(ThreadPool pool(4), std::bad_alloc);
    EXPECT_EQ(creations, 3u);
    EXPECT_EQ(audit.Leaked(), 0);  // the two started workers were joined
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}
