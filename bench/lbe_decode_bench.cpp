// Decoding of one full-HD LBE update of typical screen content (flat areas,
// text-like edges, a picture; version 2, mode 9) through the exported perform
// function, as a client calls it: single-threaded and with pools of 2, 4 and
// 8 workers. Reports megapixels per second and the speed-up over the
// single-threaded decode of the same chroma format measured in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/lbe_stream_writer.h"

namespace {

const uint16_t kWidth = 1920;
const uint16_t kHeight = 1088;
const uint32_t kMode = 9;

const std::vector<uint8_t>& SyntheticUpdate(uint32_t chromaFormat) {
    static std::map<uint32_t, std::vector<uint8_t>> updates;
    std::vector<uint8_t>& update = updates[chromaFormat];
    if (update.empty()) {
        quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(kWidth, kHeight, chromaFormat);
        quendix_test::FillSynthetic(planes, quendix_test::LbeModeWidths(kMode));
        update = quendix_test::LbeStreamWriter(2, chromaFormat, kMode).EncodeUpdate(planes);
    }
    return update;
}

// The client's side: one read delivers the whole update, the next one ends
// the data.
const std::vector<uint8_t>* g_update = nullptr;
bool g_served = false;

int32_t ReadUpdate(uint8_t* buffer, int32_t size) {
    if (g_served) {
        return 0;
    }
    g_served = true;
    const int32_t count = std::min<int32_t>(size, static_cast<int32_t>(g_update->size()));
    std::copy(g_update->begin(), g_update->begin() + count, buffer);
    return count;
}

void IgnoreRelease(uint8_t*, int32_t, int32_t) {}
void IgnoreLine(const char*) {}

std::map<int64_t, double>& SingleThreadedRates() {
    static std::map<int64_t, double> rates;
    return rates;
}

void LbeDecode1920x1088(benchmark::State& state) {
    const uint32_t chromaFormat = static_cast<uint32_t>(state.range(0));
    const int32_t threads = static_cast<int32_t>(state.range(1));
    g_update = &SyntheticUpdate(chromaFormat);
    const int32_t byteCount = static_cast<int32_t>(g_update->size());

    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(IgnoreLine);
    QuendixStreambuffer* stream =
        csharp_NativeImageDecodingHelper_createStreambuffer(logger, ReadUpdate, IgnoreRelease);
    QuendixRenderer* renderer = csharp_NativeImageDecodingHelper_createRCRenderer(logger);
    QuendixDecoderLbe* decoder = csharp_ImageDecoderLBE_createImageDecoder(
        renderer, stream, logger, threads, 2, static_cast<int32_t>(chromaFormat));
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);

    double seconds = 0;
    for (auto _ : state) {
        g_served = false;
        const auto start = std::chrono::steady_clock::now();
        const int64_t result =
            csharp_ImageDecoderLBE_performLBE(byteCount, frame.data(), kMode, kWidth, kHeight, 0, 0,
                                              kWidth, kHeight, stream, renderer, decoder, logger);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result <= 0) {
            state.SkipWithError("the update did not decode");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }

    const double megapixels = static_cast<double>(kWidth) * kHeight / 1e6;
    state.counters["MP/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(byteCount);
    if (seconds > 0) {
        const double rate = megapixels * static_cast<double>(state.iterations()) / seconds;
        if (threads == 0) {
            SingleThreadedRates()[chromaFormat] = rate;
        } else if (SingleThreadedRates().count(chromaFormat) != 0) {
            state.counters["speedup"] = rate / SingleThreadedRates()[chromaFormat];
        }
    }

    csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
    csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
    csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
}

// Arguments: chroma format (0 = 4:2:0, 2 = 4:4:4), worker count (0 = the
// calling thread alone). The single-threaded run of a format comes first.
BENCHMARK(LbeDecode1920x1088)
    ->ArgNames({"format", "workers"})
    ->ArgsProduct({{0, 2}, {0, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
