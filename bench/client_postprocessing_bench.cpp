// The post-processing kernels alone, in megapixels per second: one
// 1920-pixel row of converted colours over its luma (cache-resident, so the
// figure is the kernel's arithmetic), and the same over a whole 1920 x 1088
// frame (the memory traffic of the renderer's pass included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quendix2/client_postprocessing.h"
#include "quendix2/cpu_features.h"

namespace {

using namespace Velmora::quendix;

constexpr unsigned kWidth = 1920;

// Arguments: kernel (0 SSE2, 1 AVX2), rows.
void BM_ClientPostprocessing(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (avx2 && !(GetCpuFeatures() & kCpuFeatureAvx2)) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    const ClientPostprocessingKernel kernel =
        avx2 ? ClientPostprocessingAvx2::PostprocessRow : ClientPostprocessingSse2::PostprocessRow;
    const size_t pixelCount = kWidth * static_cast<size_t>(state.range(1));
    std::mt19937 random(3);
    std::vector<uint32_t> pixels(pixelCount);
    std::vector<uint8_t> luma(pixelCount);
    const std::vector<uint8_t> mask(kWidth / 16, 0);
    for (size_t i = 0; i < pixelCount; ++i) {
        pixels[i] = 0xFF000000u | (random() & 0xFFFFFF);
        luma[i] = static_cast<uint8_t>(random());
    }
    // The kernels have no branch on the data, so passes over pixels that an
    // earlier pass already changed cost the same.
    for (auto _ : state) {
        for (size_t i = 0; i < pixelCount; i += kWidth) {
            kernel(pixels.data() + i, luma.data() + i, mask.data(), kWidth / 16);
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pixelCount / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClientPostprocessing)
    ->ArgNames({"avx2", "rows"})
    ->ArgsProduct({{0, 1}, {1, 1088}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
