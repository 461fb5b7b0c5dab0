// Making and deleting the objects a client (or a fuzzer, per input) makes
// for one decode: an ICT decoder (single-threaded, the fastest transform,
// its scratch, its threading line) and a renderer (the fastest converter and
// kernels), once the process-wide tables exist; and the build of the ICT
// lookup tables that the first decoder of a process pays.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_renderer.h"

using Velmora::quendix::ILogger;
using Velmora::quendix::ImageDecoderIct;
using Velmora::quendix::ImageDecoderRenderer;

namespace {

struct SilentLogger : ILogger {
    void Log(const char*) override {}
};

// Arguments: the chroma format.
void BM_MakeIctDecoder(benchmark::State& state) {
    SilentLogger logger;
    ImageDecoderRenderer renderer(&logger);
    const auto chromaFormat = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        auto* decoder = new ImageDecoderIct(&renderer, nullptr, &logger, 0, 1, chromaFormat);
        benchmark::DoNotOptimize(decoder);
        delete decoder;
    }
}
BENCHMARK(BM_MakeIctDecoder)->ArgName("format")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_MakeRenderer(benchmark::State& state) {
    SilentLogger logger;
    for (auto _ : state) {
        auto* renderer = new ImageDecoderRenderer(&logger);
        benchmark::DoNotOptimize(renderer);
        delete renderer;
    }
}
BENCHMARK(BM_MakeRenderer)->Unit(benchmark::kMicrosecond);

void BM_BuildHuffmanTables(benchmark::State& state) {
    for (auto _ : state) {
        ImageDecoderIct::HuffmanTables tables;
        ImageDecoderIct::BuildHuffmanTables(tables);
        benchmark::DoNotOptimize(tables.lutAcC.data());
    }
}
BENCHMARK(BM_BuildHuffmanTables)->Unit(benchmark::kMicrosecond);

}  // namespace
