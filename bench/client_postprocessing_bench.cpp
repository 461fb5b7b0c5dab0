// The post-processing variants alone, in megapixels per second: one
// 1920-pixel row of converted colours over its luma (cache-resident, so the
// figure is the kernel's arithmetic), and the same over a whole 1920 x 1088
// frame (the memory traffic of the renderer's pass included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "quendix2/client_postprocessing_avx2.h"
#include "quendix2/client_postprocessing_native.h"
#include "quendix2/client_postprocessing_sse2.h"
#include "quendix2/cpu_features.h"

namespace {

using namespace Velmora::quendix;

constexpr unsigned kWidth = 1920;

// Arguments: variant (0 SSE2, 1 AVX2, 2 plain), rows.
void BM_ClientPostprocessing(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    if (variant == 1 && !(GetCpuFeatures() & kCpuFeatureAvx2)) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    std::shared_ptr<IClientPostprocessing> kernel;
    if (variant == 0) {
        kernel = std::make_shared<ClientPostprocessingSse2>();
    } else if (variant == 1) {
        kernel = std::make_shared<ClientPostprocessingAvx2>();
    } else {
        kernel = std::make_shared<ClientPostprocessingNative>();
    }
    const size_t pixelCount = kWidth * static_cast<size_t>(state.range(1));
    std::mt19937 random(3);
    std::vector<uint32_t> pixels(pixelCount);
    std::vector<uint8_t> luma(pixelCount);
    const std::vector<uint8_t> mask(kWidth / 16, 0);
    for (size_t i = 0; i < pixelCount; ++i) {
        pixels[i] = 0xFF000000u | (random() & 0xFFFFFF);
        luma[i] = static_cast<uint8_t>(random());
    }
    // The vector kernels have no branch on the data, so passes over pixels
    // that an earlier pass already changed cost the same; the plain one
    // branches per pixel and mostly meets unchanged pixels after the first
    // pass, so its figure is a bound from above.
    for (auto _ : state) {
        for (size_t i = 0; i < pixelCount; i += kWidth) {
            kernel->PostprocessRow(pixels.data() + i, luma.data() + i, mask.data(), kWidth / 16);
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pixelCount / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClientPostprocessing)
    ->ArgNames({"variant", "rows"})
    ->ArgsProduct({{0, 1, 2}, {1, 1088}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
