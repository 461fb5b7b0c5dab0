#pragma once

// The timing of the perform calls of the full-frame decode benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/support/export_client.h"

namespace quendix_bench {

// Makes client's read callback deliver the whole update in the first read
// after served is cleared and end the data with the next; its releases and
// lines are dropped. The behaviour refers to update and served: the caller
// restores the client's own read behaviour (SetRead(nullptr)) before they go.
inline void ServeWholeUpdates(quendix_test::ExportClient& client,
                              const std::vector<uint8_t>& update, bool& served) {
    client.SetRead([&update, &served](uint8_t* buffer, int32_t size) {
        if (served) {
            return 0;
        }
        served = true;
        const int32_t count = std::min<int32_t>(size, static_cast<int32_t>(update.size()));
        std::copy(update.begin(), update.begin() + count, buffer);
        return count;
    });
    client.SetRelease([](uint8_t*, int32_t, int32_t) {});
    client.SetLog([](const char*) {});
}

// Runs perform() (one decode of update through client, returning its
// result) once per iteration. The client's read callback delivers the whole
// update in the first read of each decode and ends the data with the next;
// its releases and lines are dropped. Reports megapixels per second and
// returns the seconds one decode took, or 0 when a decode failed.
template <typename Perform>
double TimeDecodes(benchmark::State& state, quendix_test::ExportClient& client,
                   const std::vector<uint8_t>& update, double megapixels, Perform&& perform) {
    bool served = false;
    ServeWholeUpdates(client, update, served);
    double seconds = 0;
    bool decoded = true;
    for (auto _ : state) {
        served = false;
        const auto start = std::chrono::steady_clock::now();
        const int64_t result = perform();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result <= 0) {
            state.SkipWithError("the update did not decode");
            decoded = false;
            break;
        }
    }
    // The read behaviour refers to this call's locals.
    client.SetRead(nullptr);
    if (!decoded) {
        return 0;
    }
    state.counters["MP/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
}

}  // namespace quendix_bench
