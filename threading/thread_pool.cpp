/*
 * Runs jobs on a fixed set of worker threads that share one stack of jobs. AddJob pushes under
 * queueLock and wakes a worker; WorkerLoop pops through FetchJob, runs the job with no lock held,
 * then counts it off pending under pendingLock, where WaitForJobs sleeps. Stop sets the stop flag,
 * wakes and joins the workers, and sets joined, which turns later AddJob, WaitForJobs and Stop
 * calls into no-ops.
 */
#include "threading/thread_pool.h"

#include <stdexcept>
#include <system_error>

#include "threading/scoped_lock.h"

namespace Velmora {
namespace corvath {

ThreadPool::ThreadPool(uint64_t threadCount) : threadCount(threadCount) {
    if (threadCount == 0 || threadCount > kMaxThreadCount) {
        throw std::invalid_argument("ThreadPool: the worker count must lie between 1 and " +
                                    std::to_string(kMaxThreadCount));
    }
    bool anyStarted = false;
    int32_t firstFailure = 0;
    try {
        for (uint64_t i = 0; i < threadCount; ++i) {
            const uint32_t workerIndex = static_cast<uint32_t>(i);
            threads.push_back(std::make_shared<JoinableThread>(
                [this, workerIndex] { WorkerLoop(workerIndex); }, WorkerName(workerIndex), true));
            const int32_t result = threads.back()->Start();
            if (result != 0) {
                // Not reported: the workers that do start serve every job.
                if (firstFailure == 0) {
                    firstFailure = result;
                }
                continue;
            }
            anyStarted = true;
        }
    } catch (...) {
        // The members go with the failed constructor: no worker may run on.
        Stop(false);
        throw;
    }
    if (!anyStarted) {
        // Nobody would take a job, and WaitForJobs would wait for ever.
        throw std::system_error(firstFailure, std::system_category(),
                                "ThreadPool: no worker thread could be started");
    }
}

ThreadPool::~ThreadPool() {
    Stop(true);
}

void ThreadPool::AddJob(Job&& job) {
    if (joined.load()) {
        return;
    }
    ScopedLock lock(queueLock);
    // Pushed before it is counted, so a push_back that throws leaves pending unchanged.
    jobs.push_back(std::move(job));
    pending.fetch_add(1);
    jobAvailable.NotifyOne();
}

void ThreadPool::WaitForJobs() {
    // Jobs left queued by Stop(false) stay counted in pending, so without this check the wait
    // would never end.
    if (joined.load()) {
        return;
    }
    ScopedLock lock(pendingLock);
    while (pending.load() > 0) {
        allDone.Wait(pendingLock);
    }
}

void ThreadPool::Stop(bool waitForJobs) {
    if (joined.load()) {
        return;
    }
    // Must come before stop is set: from then on FetchJob hands out no queued job.
    if (waitForJobs) {
        WaitForJobs();
    }
    {
        // Under queueLock the flag cannot change between a worker's check in FetchJob and its
        // wait, which would lose the wake-up.
        ScopedLock lock(queueLock);
        stop.exchange(true);
        jobAvailable.NotifyAll();
    }
    for (const auto& thread : threads) {
        thread->Join();
    }
    joined.exchange(true);
}

bool ThreadPool::IsSupported() {
#if defined(_WIN32)
    return IsSupportedVersion(platform::SystemVersion());
#else
    return true;  // POSIX threads give every service the pool needs
#endif
}

bool ThreadPool::IsSupportedVersion(uint32_t systemVersion) {
    // For example, 0x0106 gives 6 and passes, while 0x0205 gives 5 and fails.
    return (systemVersion & 0xFFu) >= 6;
}

std::string ThreadPool::WorkerName(uint32_t workerIndex) {
    return "ThreadPool Thread " + std::to_string(workerIndex);
}

void ThreadPool::NoOpJob(uint32_t) {}

void ThreadPool::WorkerLoop(uint32_t workerIndex) {
    if (stop.load()) {
        return;
    }
    for (;;) {
        {
            Job job;
            {
                ScopedLock lock(queueLock);
                FetchJob(job);
            }
            job(workerIndex);
        }  // the job and whatever it captured are released here, before the count-down
        {
            ScopedLock lock(pendingLock);
            // fetch_sub returns the old value, so 1 means that pending is now 0.
            if (pending.fetch_sub(1) == 1) {
                allDone.NotifyOne();
            }
        }
        if (stop.load()) {
            return;
        }
    }
}

void ThreadPool::FetchJob(Job& job) {
    // Checked again after each wake-up, as another worker may have taken the job first.
    while (!stop.load() && jobs.empty()) {
        jobAvailable.Wait(queueLock);
    }
    if (!stop.load()) {
        job = std::move(jobs.back());
        jobs.pop_back();
    } else {
        job = Job(&ThreadPool::NoOpJob);
        // Balances the count-down in WorkerLoop: pending goes from 0 to 1 and back, not to -1.
        pending.fetch_add(1);
    }
}

}  // namespace corvath
}  // namespace Velmora
