// The cost of handing empty jobs to the worker pool (AddJob, then one
// WaitForJobs per batch) beside starting and joining one std::thread per job.
// A batch of 8,160 jobs is one 1080p update with every macroblock handed off;
// a batch of 1 is the round trip of a single job.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "threading/thread_pool.h"

using Velmora::corvath::ThreadPool;

namespace {

constexpr int64_t kMacroblocksOf1080p = (1920 / 16) * (1088 / 16);

// Jobs per second (items_per_second), and the time per job.
void ReportJobs(benchmark::State& state, int64_t batch) {
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["ns_per_job"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

void BM_ThreadPoolHandOff(benchmark::State& state) {
    const uint32_t workers = static_cast<uint32_t>(state.range(0));
    const int64_t batch = state.range(1);
    ThreadPool pool(workers);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) {
            pool.AddJob([](uint32_t) {});
        }
        pool.WaitForJobs();
    }
    ReportJobs(state, batch);
}
BENCHMARK(BM_ThreadPoolHandOff)
    ->ArgNames({"workers", "batch"})
    ->ArgsProduct({{1, 4, 8}, {1, kMacroblocksOf1080p}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ThreadPerJob(benchmark::State& state) {
    const int64_t batch = state.range(0);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(batch));
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) {
            threads.emplace_back([] {});
        }
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    ReportJobs(state, batch);
}
BENCHMARK(BM_ThreadPerJob)
    ->ArgNames({"batch"})
    ->Arg(1)
    ->Arg(kMacroblocksOf1080p)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
