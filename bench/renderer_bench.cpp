// Renderer draws of one 1920 x 1080 frame (1088 rows of whole macroblocks),
// in megapixels drawn per second:
// the 8-bit draws per chroma format with contrast off and at level 50 and
// post-processing off and on (through the fastest converter the processor
// allows), and the quantized draws per format. The quantized draws also report
// their time as a multiple of a memset of the same output bytes, timed between
// the draws of the same run (the output is then as warm in the cache for both);
// the plain and streaming stores of a frame are measured on their own as well.

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "quendix2/image_decoder_renderer.h"
#include "quendix2/quantized_argb_tables.h"
#include "tests/support/recording_logger.h"

using Velmora::quendix::ImageDecoderRenderer;

namespace {

constexpr uint16_t kWidth = 1920;
// 1080 rounded up to whole macroblocks, as a decoder draws it.
constexpr uint16_t kHeight = 1088;

enum Format { k420 = 0, k422 = 1, k444 = 2 };

// Smooth content with some noise: luma gradients, slowly turning chroma.
struct Frame {
    explicit Frame(Format format)
        : chromaWidth(format == k444 ? kWidth : kWidth / 2),
          chromaHeight(format == k420 ? kHeight / 2 : kHeight),
          y(size_t{kWidth} * kHeight),
          cb(size_t{chromaWidth} * chromaHeight),
          cr(size_t{chromaWidth} * chromaHeight),
          mask(size_t{kWidth / 16} * (kHeight / 16), 0) {
        std::mt19937 random(5);
        for (unsigned r = 0; r < kHeight; ++r) {
            for (unsigned c = 0; c < kWidth; ++c) {
                y[r * kWidth + c] = static_cast<uint8_t>((r / 5 + c / 9 + (random() & 15)) & 0xFF);
            }
        }
        for (unsigned r = 0; r < chromaHeight; ++r) {
            for (unsigned c = 0; c < chromaWidth; ++c) {
                cb[r * chromaWidth + c] = static_cast<uint8_t>(96 + ((r + c) / 13) % 64);
                cr[r * chromaWidth + c] = static_cast<uint8_t>(160 - ((r * 2 + c) / 17) % 64);
            }
        }
    }
    unsigned chromaWidth, chromaHeight;
    std::vector<uint8_t> y, cb, cr, mask;
};

void SetRate(benchmark::State& state) {
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                           benchmark::Counter::kIsRate);
}

// Arguments: format, contrast level, post-processing.
void BM_Draw8Bit(benchmark::State& state) {
    const Format format = static_cast<Format>(state.range(0));
    const int contrast = static_cast<int>(state.range(1));
    quendix_test::RecordingLogger logger;
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(kWidth, kHeight, true);
    renderer.SetContrastEnhance(contrast);
    renderer.SetClientPostprocessingEnabled(state.range(2) != 0);
    Frame frame(format);
    const std::vector<uint8_t> original = frame.y;
    std::vector<uint32_t> out(size_t{kWidth} * kHeight);
    renderer.SetFrameBuffer(out.data());
    for (auto _ : state) {
        if (contrast != 0) {
            // The contrast step rewrites the luma; each draw starts again from
            // the decoded samples.
            state.PauseTiming();
            std::memcpy(frame.y.data(), original.data(), original.size());
            state.ResumeTiming();
        }
        switch (format) {
            case k420:
                renderer.DrawDataYCbCr420(0, 0, kWidth, kHeight, kWidth, frame.chromaWidth,
                                          frame.y.data(), frame.cb.data(), frame.cr.data(),
                                          frame.mask.data());
                break;
            case k422:
                renderer.DrawDataYCbCr422(0, 0, kWidth, kHeight, kWidth, frame.chromaWidth,
                                          frame.y.data(), frame.cb.data(), frame.cr.data(),
                                          frame.mask.data());
                break;
            case k444:
                renderer.DrawDataYCbCr444(0, 0, kWidth, kHeight, kWidth, frame.chromaWidth,
                                          frame.y.data(), frame.cb.data(), frame.cr.data(),
                                          frame.mask.data());
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
BENCHMARK(BM_Draw8Bit)
    ->ArgNames({"format", "contrast", "post"})
    ->ArgsProduct({{k420, k422, k444}, {0, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The stores a draw of a whole frame cannot beat. Arguments: 0 memset,
// 1 streaming (non-temporal) 16-byte stores that bypass the cache.
void BM_StoreFrame(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    std::vector<uint32_t> out(size_t{kWidth} * kHeight);
    const size_t bytes = out.size() * sizeof(uint32_t);
    const __m128i value = _mm_set1_epi32(0x5A5A5A5A);
    for (auto _ : state) {
        if (streaming) {
            __m128i* target = reinterpret_cast<__m128i*>(out.data());
            for (size_t i = 0; i < bytes / 16; ++i) {
                _mm_stream_si128(target + i, value);
            }
            _mm_sfence();
        } else {
            std::memset(out.data(), 0x5A, bytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
BENCHMARK(BM_StoreFrame)->ArgNames({"streaming"})->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The calling thread's processor time: on a shared machine it leaves out the
// time the thread was not running, which wall time would add to whichever of
// the two timed steps was interrupted.
double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Arguments: format, output (0 the frame, 1 one row). Widths (6, 5), the
// largest table; contrast 0. Each draw is followed by a memset of the whole
// frame's output, both timed in thread processor time; "xMemset" is the draws'
// time over the memsets' time. With output 1 the frame-addressed mode with a
// frame width of 0 puts every row of the draw on the same cache-resident row:
// the table reads without the cost of the stores reaching memory.
void BM_DrawQuantized(benchmark::State& state) {
    const Format format = static_cast<Format>(state.range(0));
    const bool oneRow = state.range(1) != 0;
    quendix_test::RecordingLogger logger;
    ImageDecoderRenderer renderer(&logger);
    if (oneRow) {
        renderer.SetFrameGeometry(0, 0, false);
    } else {
        renderer.SetFrameGeometry(kWidth, kHeight, true);
    }
    Frame frame(format);
    std::vector<uint8_t> yIndex(frame.y.size());
    for (size_t i = 0; i < yIndex.size(); ++i) {
        yIndex[i] = frame.y[i] >> 2;
    }
    std::vector<uint16_t> cIndex(frame.cb.size());
    for (size_t i = 0; i < cIndex.size(); ++i) {
        cIndex[i] = static_cast<uint16_t>(((frame.cb[i] >> 3) << 5) | (frame.cr[i] >> 3));
    }
    std::vector<uint32_t> out(size_t{kWidth} * kHeight);
    renderer.SetFrameBuffer(out.data());
    double drawSeconds = 0;
    double memsetSeconds = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        switch (format) {
            case k420:
                renderer.DrawDataYCbCr420Quantized(6, 5, 0, 0, kWidth, kHeight, kWidth,
                                                   frame.chromaWidth, yIndex.data(), cIndex.data(),
                                                   frame.mask.data());
                break;
            case k422:
                renderer.DrawDataYCbCr422Quantized(6, 5, 0, 0, kWidth, kHeight, kWidth,
                                                   frame.chromaWidth, yIndex.data(), cIndex.data(),
                                                   frame.mask.data());
                break;
            case k444:
                renderer.DrawDataYCbCr444Quantized(6, 5, 0, 0, kWidth, kHeight, kWidth,
                                                   frame.chromaWidth, yIndex.data(), cIndex.data(),
                                                   frame.mask.data());
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const double drawn = ThreadSeconds();
        std::memset(out.data(), 0x5A, out.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const double stored = ThreadSeconds();
        drawSeconds += drawn - start;
        memsetSeconds += stored - drawn;
        state.SetIterationTime(drawn - start);
    }
    SetRate(state);
    if (memsetSeconds > 0) {
        state.counters["xMemset"] = drawSeconds / memsetSeconds;
    }
}
BENCHMARK(BM_DrawQuantized)
    ->ArgNames({"format", "output"})
    ->ArgsProduct({{k420, k422, k444}, {0, 1}})
    ->UseManualTime()
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->Unit(benchmark::kMillisecond);

// The first renderer's build of the process-wide quantized tables: the ten
// tables and their chroma-major draw tables (the shared colour tables, built
// before, are not built again).
void BM_BuildQuantizedTables(benchmark::State& state) {
    Velmora::quendix::EnsureQuantizedArgbTables();
    for (auto _ : state) {
        Velmora::quendix::InitQuantizedArgbTables();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildQuantizedTables)->Unit(benchmark::kMicrosecond);

}  // namespace
