// Decoding of one full-HD LBE update of typical screen content (flat areas,
// text-like edges, a picture; version 2, mode 9) through the exported perform
// function, as a client calls it: single-threaded and with pools of 2, 4 and
// 8 workers. Reports megapixels per second and the speed-up over the
// single-threaded decode of the same chroma format measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "bench/decode_timing.h"
#include "bench/full_hd_updates.h"
#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"

namespace {

using quendix_bench::kFullHdHeight;
using quendix_bench::kFullHdWidth;

const std::vector<uint8_t>& SyntheticUpdate(uint32_t chromaFormat) {
    static std::map<uint32_t, std::vector<uint8_t>> updates;
    std::vector<uint8_t>& update = updates[chromaFormat];
    if (update.empty()) {
        update = quendix_bench::ScreenLbeUpdate(chromaFormat, 1);
    }
    return update;
}

std::map<int64_t, double>& SingleThreadedRates() {
    static std::map<int64_t, double> rates;
    return rates;
}

void LbeDecode1920x1088(benchmark::State& state) {
    const uint32_t chromaFormat = static_cast<uint32_t>(state.range(0));
    const int32_t threads = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t>& update = SyntheticUpdate(chromaFormat);
    const int32_t byteCount = static_cast<int32_t>(update.size());

    quendix_test::ExportClient client;
    QuendixDecoderLbe* decoder =
        csharp_ImageDecoderLBE_createImageDecoder(client.renderer, client.stream, client.logger,
                                                  threads, 2, static_cast<int32_t>(chromaFormat));
    std::vector<uint32_t> frame(static_cast<size_t>(kFullHdWidth) * kFullHdHeight);

    const double megapixels = static_cast<double>(kFullHdWidth) * kFullHdHeight / 1e6;
    const double seconds = quendix_bench::TimeDecodes(state, client, update, megapixels, [&] {
        const int64_t result = csharp_ImageDecoderLBE_performLBE(
            byteCount, frame.data(), quendix_bench::kScreenLbeMode, kFullHdWidth, kFullHdHeight, 0,
            0, kFullHdWidth, kFullHdHeight, client.stream, client.renderer, decoder, client.logger);
        benchmark::DoNotOptimize(frame.data());
        return result;
    });
    state.counters["bytes"] = static_cast<double>(byteCount);
    if (seconds > 0) {
        const double rate = megapixels / seconds;
        if (threads == 0) {
            SingleThreadedRates()[chromaFormat] = rate;
        } else if (SingleThreadedRates().count(chromaFormat) != 0) {
            state.counters["speedup"] = rate / SingleThreadedRates()[chromaFormat];
        }
    }
    csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
}

// Arguments: chroma format (0 = 4:2:0, 2 = 4:4:4), worker count (0 = the
// calling thread alone). The single-threaded run of a format comes first.
BENCHMARK(LbeDecode1920x1088)
    ->ArgNames({"format", "workers"})
    ->ArgsProduct({{0, 2}, {0, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
