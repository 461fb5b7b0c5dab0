// Pooled decoding against one thread, in interleaved runs: every iteration
// decodes the same full-HD update once with each decoder (the calling thread
// alone, then pools of 2, 4 and 8 workers; for ICT also libjpeg-turbo's
// single-threaded decode of the same picture, when it is installed), in an
// order that rotates from iteration to iteration, so that the load of a
// shared machine falls on all of them alike. Reports the single-threaded
// time and each pool's speed-up over it (x2, x4, x8: single-threaded time
// over pooled time), and for ICT the time of 8 workers over libjpeg-turbo's
// (w8vsTurboJPEG). Run with --benchmark_repetitions=3 or more for the spread.
//
// Updates: the LBE screen content of the LBE decode benchmark with every
// macroblock coded (4:2:0 and 4:4:4), the same with one macroblock in eight
// coded (4:2:0), and the natural ICT picture at quality steps 7 and 12
// (version 2, 4:2:0). Every decode goes through the perform export.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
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
const int32_t kWorkerCounts[] = {0, 2, 4, 8};
constexpr size_t kDecoders = sizeof(kWorkerCounts) / sizeof(kWorkerCounts[0]);

// One decode of the update by one decoder; returns the perform result.
using DecodeOnce = std::function<int64_t()>;

// Runs every decoder once per iteration in a rotating order and reports
// the single-threaded time, the speed-ups and, when peer is set, the time of
// the 8-worker decode over the peer's. The client's read callback delivers
// the whole update in the first read of each decode and ends the data with
// the next; its releases and lines are dropped.
void RunInterleaved(benchmark::State& state, quendix_test::ExportClient& client,
                    const std::vector<uint8_t>& update, const std::vector<DecodeOnce>& decoders,
                    const std::function<bool()>& peer) {
    bool served = false;
    quendix_bench::ServeWholeUpdates(client, update, served);
    const size_t count = decoders.size() + (peer ? 1 : 0);
    std::vector<double> seconds(count, 0);
    size_t rotation = 0;
    for (auto _ : state) {
        double round = 0;
        for (size_t n = 0; n < count; ++n) {
            const size_t d = (n + rotation) % count;
            const auto start = std::chrono::steady_clock::now();
            bool ok;
            if (d < decoders.size()) {
                served = false;
                ok = decoders[d]() > 0;
            } else {
                ok = peer();
            }
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("a decode failed");
                client.SetRead(nullptr);
                return;
            }
            seconds[d] += took;
            round += took;
        }
        ++rotation;
        state.SetIterationTime(round);
    }
    // The read behaviour refers to this call's locals.
    client.SetRead(nullptr);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["st_ms"] = 1e3 * seconds[0] / iterations;
    for (size_t d = 1; d < decoders.size(); ++d) {
        state.counters["x" + std::to_string(kWorkerCounts[d])] = seconds[0] / seconds[d];
    }
    if (peer) {
        state.counters["TurboJPEG_ms"] = 1e3 * seconds[count - 1] / iterations;
        state.counters["w8vsTurboJPEG"] = seconds[decoders.size() - 1] / seconds[count - 1];
    }
}

void PooledLbe(benchmark::State& state) {
    const uint32_t chromaFormat = static_cast<uint32_t>(state.range(0));
    const uint32_t codedOneIn = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> update = quendix_bench::ScreenLbeUpdate(chromaFormat, codedOneIn);
    const int32_t byteCount = static_cast<int32_t>(update.size());
    quendix_test::ExportClient client;
    std::vector<uint32_t> frame(static_cast<size_t>(kFullHdWidth) * kFullHdHeight);
    std::vector<QuendixDecoderLbe*> handles;
    std::vector<DecodeOnce> decoders;
    for (int32_t workers : kWorkerCounts) {
        QuendixDecoderLbe* decoder = csharp_ImageDecoderLBE_createImageDecoder(
            client.renderer, client.stream, client.logger, workers, 2,
            static_cast<int32_t>(chromaFormat));
        handles.push_back(decoder);
        decoders.push_back([&, decoder] {
            const int64_t result = csharp_ImageDecoderLBE_performLBE(
                byteCount, frame.data(), quendix_bench::kScreenLbeMode, kFullHdWidth, kFullHdHeight,
                0, 0, kFullHdWidth, kFullHdHeight, client.stream, client.renderer, decoder,
                client.logger);
            benchmark::DoNotOptimize(frame.data());
            return result;
        });
    }
    RunInterleaved(state, client, update, decoders, {});
    for (QuendixDecoderLbe* decoder : handles) {
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
    }
}

void PooledIct(benchmark::State& state) {
    const uint32_t qualityIndex = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> update =
        quendix_test::IctStreamWriter(2, 0, qualityIndex).EncodeUpdate(NaturalPicture());
    const int32_t byteCount = static_cast<int32_t>(update.size());
    quendix_test::ExportClient client;
    std::vector<uint32_t> frame(static_cast<size_t>(kFullHdWidth) * kFullHdHeight);
    std::vector<QuendixDecoderIct*> handles;
    std::vector<DecodeOnce> decoders;
    for (int32_t workers : kWorkerCounts) {
        QuendixDecoderIct* decoder = csharp_ImageDecoderICT_createImageDecoder(
            client.renderer, client.stream, client.logger, workers, 2, 0);
        handles.push_back(decoder);
        decoders.push_back([&, decoder] {
            const int64_t result = csharp_ImageDecoderICT_performICT(
                byteCount, frame.data(), nullptr, nullptr, nullptr, qualityIndex, kFullHdWidth,
                kFullHdHeight, 0, 0, kFullHdWidth, kFullHdHeight, client.stream, client.renderer,
                decoder, client.logger);
            benchmark::DoNotOptimize(frame.data());
            return result;
        });
    }
    std::function<bool()> peer;
#if defined(QUENDIX_HAVE_TURBOJPEG)
    // The same planes compressed by libjpeg-turbo, decoded to BGRA.
    quendix_bench::PeerJpegDecoder peerDecoder;
    if (peerDecoder.Ready()) {
        peer = [&] {
            const bool decoded = peerDecoder.Decode();
            benchmark::DoNotOptimize(peerDecoder.Frame());
            return decoded;
        };
    }
#endif
    RunInterleaved(state, client, update, decoders, peer);
    for (QuendixDecoderIct* decoder : handles) {
        csharp_ImageDecoderICT_deleteImageDecoder(decoder);
    }
}

// Arguments: chroma format (0 = 4:2:0, 2 = 4:4:4), one macroblock in how
// many coded.
BENCHMARK(PooledLbe)
    ->ArgNames({"format", "codedOneIn"})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Args({0, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument: the quality step.
BENCHMARK(PooledIct)
    ->ArgNames({"quality"})
    ->Arg(7)
    ->Arg(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
