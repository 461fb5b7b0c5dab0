#pragma once

// What the full-frame decode benchmarks share: a client of the exported
// functions, and the timing of its perform calls.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "csharp_binding/quendix_csharp.h"

namespace quendix_bench {

// A client as the managed one is, reduced to what a benchmark needs: a
// logger that drops its lines, a stream buffer whose read callback delivers
// the whole update in one read (the next read ends the data) and releases
// nowhere, and a renderer; deleted in reverse order. One at a time.
class ExportClient {
public:
    ExportClient()
        : logger(csharp_NativeImageDecodingHelper_createLogger(IgnoreLine)),
          stream(csharp_NativeImageDecodingHelper_createStreambuffer(logger, Read, IgnoreRelease)),
          renderer(csharp_NativeImageDecodingHelper_createRCRenderer(logger)) {}
    ~ExportClient() {
        csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
        csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
        csharp_NativeImageDecodingHelper_deleteLogger(logger);
    }
    ExportClient(const ExportClient&) = delete;
    ExportClient& operator=(const ExportClient&) = delete;

    // The update the next perform call reads; the caller keeps it.
    static void Serve(const std::vector<uint8_t>& update) {
        Update() = &update;
        Served() = false;
    }

    QuendixLogger* const logger;
    QuendixStreambuffer* const stream;
    QuendixRenderer* const renderer;

private:
    static const std::vector<uint8_t>*& Update() {
        static const std::vector<uint8_t>* update = nullptr;
        return update;
    }
    static bool& Served() {
        static bool served = false;
        return served;
    }
    static int32_t Read(uint8_t* buffer, int32_t size) {
        if (Served()) {
            return 0;
        }
        Served() = true;
        const std::vector<uint8_t>& update = *Update();
        const int32_t count = std::min<int32_t>(size, static_cast<int32_t>(update.size()));
        std::copy(update.begin(), update.begin() + count, buffer);
        return count;
    }
    static void IgnoreRelease(uint8_t*, int32_t, int32_t) {}
    static void IgnoreLine(const char*) {}
};

// Runs perform() (one decode of update, returning its result) once per
// iteration, serving the update each time; reports megapixels per second.
// Returns the seconds one decode took, or 0 when a decode failed.
template <typename Perform>
double TimeDecodes(benchmark::State& state, const std::vector<uint8_t>& update, double megapixels,
                   Perform&& perform) {
    double seconds = 0;
    for (auto _ : state) {
        ExportClient::Serve(update);
        const auto start = std::chrono::steady_clock::now();
        const int64_t result = perform();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result <= 0) {
            state.SkipWithError("the update did not decode");
            return 0;
        }
    }
    state.counters["MP/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
}

}  // namespace quendix_bench
