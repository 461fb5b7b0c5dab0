/*
 * Compares the plain, SSE2 and AVX2 inverse transforms, one 8 x 8 block per iteration, on sparse
 * and dense coefficients. Each registration passes a factory and the processor feature it needs to
 * BM_InverseIct, which asks the new transform for its coefficient order and has MakeBlocks lay out
 * the input to match. The timed loop then cycles through those blocks.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "quendix2/cpu_features.h"
#include "quendix2/inverse_transform/inverse_ict_avx2.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "quendix2/inverse_transform/inverse_ict_sse2.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::InverseTransform::InverseIct;

namespace {

class SilentLogger : public ILogger {
public:
    void Log(const char*) override {}
};

enum class Content {
    kSparse,  // a DC and a few low frequencies, as after quantisation
    kDense,   // every coefficient non-zero
};

constexpr int kBlocks = 1024;

// kBlocks natural-order blocks, placed by the transform's coefficient order.
std::vector<int16_t> MakeBlocks(Content content, const uint8_t* order) {
    // The fixed seed gives each variant the same coefficient values; only their placement differs,
    // by order.
    std::mt19937 rng(1234);
    const auto uniform = [&rng](int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    std::vector<int16_t> blocks(64 * kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        int16_t natural[64] = {};
        if (content == Content::kSparse) {
            natural[0] = uniform(-4000, 4000);
            const int count = uniform(0, 5);
            for (int i = 0; i < count; ++i) {
                // Places satisfy u + v <= 2, the six lowest frequencies. A place drawn twice keeps
                // the later value, so a block has at most six non-zero coefficients.
                const int v = uniform(0, 2);
                const int u = uniform(0, 2 - v);
                natural[8 * v + u] = uniform(-600, 600);
            }
        } else {
            for (int16_t& c : natural) {
                c = uniform(-300, 300);
            }
        }
        for (int n = 0; n < 64; ++n) {
            blocks[64 * b + order[n]] = natural[n];
        }
    }
    return blocks;
}

// Gives the constructors one function type, so that a variant can be passed to BM_InverseIct as a
// plain pointer.
template <typename T>
std::unique_ptr<IInverseIct> Make(ILogger* logger) {
    return std::make_unique<T>(logger);
}

void BM_InverseIct(benchmark::State& state, std::unique_ptr<IInverseIct> (*create)(ILogger*),
                   uint16_t feature, Content content) {
    // A feature of 0, as the plain variant passes, meets this test on any processor.
    if ((GetCpuFeatures() & feature) != feature) {
        state.SkipWithError("the processor lacks this variant's instructions");
        return;
    }
    SilentLogger logger;
    const std::unique_ptr<IInverseIct> transform = create(&logger);
    const std::vector<int16_t> source = MakeBlocks(content, transform->GetCoefficientOrder());
    // TransformBlock consumes its coefficients, so each block is copied into
    // an aligned work block first; the copy is part of every figure.
    alignas(32) int16_t work[64];
    constexpr size_t kStride = 64;
    std::vector<uint8_t> plane(8 * kStride);
    int b = 0;
    for (auto _ : state) {
        std::memcpy(work, source.data() + 64 * b, sizeof(work));
        // Eight blocks lie side by side in the 64-byte rows, then the ninth overwrites the first:
        // b = 13 writes at column 40. The plane therefore needs only 8 rows and stays small enough
        // to remain in the cache.
        transform->TransformBlock(work, plane.data() + 8 * (b & 7), kStride);
        benchmark::ClobberMemory();
        b = (b + 1) % kBlocks;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_InverseIct, NativeSparse, Make<InverseIctNative>, 0, Content::kSparse);
BENCHMARK_CAPTURE(BM_InverseIct, Sse2Sparse, Make<InverseIctSse2>, kCpuFeatureSse2,
                  Content::kSparse);
BENCHMARK_CAPTURE(BM_InverseIct, Avx2Sparse, Make<InverseIctAvx2>, kCpuFeatureAvx2,
                  Content::kSparse);
BENCHMARK_CAPTURE(BM_InverseIct, NativeDense, Make<InverseIctNative>, 0, Content::kDense);
BENCHMARK_CAPTURE(BM_InverseIct, Sse2Dense, Make<InverseIctSse2>, kCpuFeatureSse2, Content::kDense);
BENCHMARK_CAPTURE(BM_InverseIct, Avx2Dense, Make<InverseIctAvx2>, kCpuFeatureAvx2, Content::kDense);

}  // namespace
