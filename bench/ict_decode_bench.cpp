// Decoding of one full-HD ICT update of natural-looking content (4:2:0,
// quality index 7, versions 1 and 2) through the exported perform function,
// as a client calls it: single-threaded and with pools of 2, 4 and 8
// workers. Reports megapixels per second, the speed-up over the
// single-threaded decode of the same version, and, when libjpeg-turbo is
// installed, our time over its time for the same picture compressed at
// quality 50, 4:2:0, baseline, standard Huffman tables, decoded to BGRA; all
// measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "bench/decode_timing.h"
#include "bench/full_hd_updates.h"
#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"
#include "tests/support/ict_stream_writer.h"

namespace {

using quendix_bench::kFullHdHeight;
using quendix_bench::kFullHdWidth;
using quendix_bench::NaturalPicture;

const uint32_t kQualityIndex = 7;
const double kMegapixels = static_cast<double>(kFullHdWidth) * kFullHdHeight / 1e6;

const std::vector<uint8_t>& NaturalUpdate(uint32_t version) {
    static std::map<uint32_t, std::vector<uint8_t>> updates;
    std::vector<uint8_t>& update = updates[version];
    if (update.empty()) {
        update =
            quendix_test::IctStreamWriter(version, 0, kQualityIndex).EncodeUpdate(NaturalPicture());
    }
    return update;
}

double BitsPerPixel(size_t bytes) {
    return 8.0 * static_cast<double>(bytes) / (static_cast<double>(kFullHdWidth) * kFullHdHeight);
}

// Seconds per decode of the peer, measured before our runs (0 = not
// measured).
double& PeerSeconds() {
    static double seconds = 0;
    return seconds;
}

#if defined(QUENDIX_HAVE_TURBOJPEG)

void TurboJpegDecode1920x1088(benchmark::State& state) {
    quendix_bench::PeerJpegDecoder decoder;
    if (!decoder.Ready()) {
        state.SkipWithError("libjpeg-turbo could not compress the picture");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool decoded = decoder.Decode();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!decoded) {
            state.SkipWithError("libjpeg-turbo did not decode the picture");
            break;
        }
        benchmark::DoNotOptimize(decoder.Frame());
    }
    state.counters["MP/s"] =
        benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bpp"] = BitsPerPixel(quendix_bench::NaturalPeerJpeg().size());
    if (state.iterations() > 0) {
        PeerSeconds() = seconds / static_cast<double>(state.iterations());
    }
}

// Registered first, so that its time is known when ours are measured.
BENCHMARK(TurboJpegDecode1920x1088)->UseRealTime()->Unit(benchmark::kMillisecond);

#endif

std::map<int64_t, double>& SingleThreadedRates() {
    static std::map<int64_t, double> rates;
    return rates;
}

void IctDecode1920x1088(benchmark::State& state) {
    const uint32_t version = static_cast<uint32_t>(state.range(0));
    const int32_t threads = static_cast<int32_t>(state.range(1));
    const std::vector<uint8_t>& update = NaturalUpdate(version);
    const int32_t byteCount = static_cast<int32_t>(update.size());

    quendix_test::ExportClient client;
    QuendixDecoderIct* decoder = csharp_ImageDecoderICT_createImageDecoder(
        client.renderer, client.stream, client.logger, threads, static_cast<int32_t>(version), 0);
    std::vector<uint32_t> frame(static_cast<size_t>(kFullHdWidth) * kFullHdHeight);

    const double perDecode = quendix_bench::TimeDecodes(state, client, update, kMegapixels, [&] {
        const int64_t result = csharp_ImageDecoderICT_performICT(
            byteCount, frame.data(), nullptr, nullptr, nullptr, kQualityIndex, kFullHdWidth,
            kFullHdHeight, 0, 0, kFullHdWidth, kFullHdHeight, client.stream, client.renderer,
            decoder, client.logger);
        benchmark::DoNotOptimize(frame.data());
        return result;
    });
    state.counters["bpp"] = BitsPerPixel(update.size());
    if (perDecode > 0) {
        const double rate = kMegapixels / perDecode;
        if (threads == 0) {
            SingleThreadedRates()[version] = rate;
        } else if (SingleThreadedRates().count(version) != 0) {
            state.counters["speedup"] = rate / SingleThreadedRates()[version];
        }
        if (PeerSeconds() > 0) {
            state.counters["vsTurboJPEG"] = perDecode / PeerSeconds();
        }
    }
    csharp_ImageDecoderICT_deleteImageDecoder(decoder);
}

// Arguments: stream version (1, 2), worker count (0 = the calling thread
// alone). The single-threaded run of a version comes first. Version 1 has
// no length fields, so its decoder never hands a macroblock to a worker: its
// pooled runs show what a pool costs when it cannot be used.
BENCHMARK(IctDecode1920x1088)
    ->ArgNames({"version", "workers"})
    ->ArgsProduct({{1, 2}, {0, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
