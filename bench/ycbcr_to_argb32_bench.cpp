// Colour conversion of one 1920 x 1088 rectangle (1080p in whole
// macroblocks) per variant and chroma format, in megapixels per second, beside
// libyuv's full-range conversions of the same planes into the same buffer
// (when it is installed) and a memcpy that moves as many bytes as the
// conversion reads and writes together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "quendix2/cpu_features.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"

#ifdef QUENDIX_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using namespace Velmora::quendix;
using namespace Velmora::quendix::YCbCr4xxToArgb32;

// Both sizes are multiples of 16, so a mask of one byte per 16 x 16 block has 120 x 68 = 8,160
// entries, and halving either size for chroma drops no row or column.
constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1088;

class SilentLogger : public ILogger {
public:
    void Log(const char*) override {}
};

enum Format { k420, k422, k444 };

// Members are initialised in declaration order, and the constructor relies on it: the chroma sizes
// precede the planes sized from them, and cb precedes cr, which takes its size.
struct Frame {
    Format format;
    unsigned chromaWidth;
    unsigned chromaHeight;
    std::vector<uint8_t> y, cb, cr, mask;
    std::vector<uint32_t> out;

    explicit Frame(Format f)
        : format(f),
          chromaWidth(f == k444 ? kWidth : kWidth / 2),
          chromaHeight(f == k420 ? kHeight / 2 : kHeight),
          y(kWidth * kHeight),
          cb(chromaWidth * chromaHeight),
          cr(cb.size()),
          mask((kWidth / 16) * (kHeight / 16), 0),
          out(kWidth * kHeight) {
        // The fixed seed gives each variant of one format the same samples, so their times are
        // comparable.
        std::mt19937 rng(5);
        for (auto* plane : {&y, &cb, &cr}) {
            for (uint8_t& v : *plane) {
                v = static_cast<uint8_t>(rng());
            }
        }
    }

    // For 4:2:0 this is 2,088,960 luma + 2 x 522,240 chroma + 8,355,840 output = 11,489,280 bytes.
    size_t BytesTouched() const { return y.size() + 2 * cb.size() + 4 * out.size(); }
};

void Finish(benchmark::State& state, const Frame& frame) {
    benchmark::DoNotOptimize(frame.out.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
    state.counters["Mpixels"] =
        benchmark::Counter(kWidth * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Converter>
void BM_Convert(benchmark::State& state, Format format) {
    // Tested before a converter exists, so no AVX2 conversion runs on a processor without it. For
    // the other converters the type test is false and the processor is not queried.
    if (std::is_same<Converter, YCbCr4xxToArgb32Avx2>::value &&
        !(GetCpuFeatures() & kCpuFeatureAvx2)) {
        state.SkipWithError("the processor has no usable AVX2");
        return;
    }
    // Declared before the converter, so it is destroyed after the converter that holds its
    // address.
    SilentLogger logger;
    Converter converter(&logger);
    Frame f(format);
    for (auto _ : state) {
        auto convert = format == k420   ? &IYCbCr4xxToArgb32::Convert420
                       : format == k422 ? &IYCbCr4xxToArgb32::Convert422
                                        : &IYCbCr4xxToArgb32::Convert444;
        (converter.*convert)(f.out.data(), f.y.data(), f.cb.data(), f.cr.data(), kWidth, kHeight,
                             kWidth, kWidth, f.chromaWidth, f.mask.data());
        // Makes the pixels written count as observed, so the compiler cannot drop a conversion
        // whose output is not read.
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}

// A copy that reads and writes as many bytes as the conversion touches.
void BM_Memcpy(benchmark::State& state, Format format) {
    Frame f(format);
    // Halved because memcpy touches each byte twice, once reading and once writing: 5,744,640
    // bytes for 4:2:0.
    const size_t bytes = f.BytesTouched() / 2;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(to.data());
    // The rate is in frame pixels, not bytes copied, so it compares directly with the conversions.
    Finish(state, f);
}

#ifdef QUENDIX_HAVE_LIBYUV
void BM_Libyuv(benchmark::State& state, Format format) {
    Frame f(format);
    auto convert = format == k420   ? &libyuv::J420ToARGB
                   : format == k422 ? &libyuv::J422ToARGB
                                    : &libyuv::J444ToARGB;
    for (auto _ : state) {
        // Strides here are in bytes, hence 1920 x 4 = 7,680 for the 32-bit output.
        convert(f.y.data(), kWidth, f.cb.data(), f.chromaWidth, f.cr.data(), f.chromaWidth,
                reinterpret_cast<uint8_t*>(f.out.data()), kWidth * 4, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}
#endif

void Register() {
    struct Named {
        const char* name;
        Format format;
    };
    for (const Named& n : {Named{"420", k420}, Named{"422", k422}, Named{"444", k444}}) {
        const std::string suffix = std::string("/Convert") + n.name;
        const Format f = n.format;
        benchmark::RegisterBenchmark(("Native" + suffix).c_str(),
                                     BM_Convert<YCbCr4xxToArgb32Native>, f);
        benchmark::RegisterBenchmark(("Sse2" + suffix).c_str(), BM_Convert<YCbCr4xxToArgb32Sse2>,
                                     f);
        // Registered on every processor; the check for AVX2 comes when the benchmark runs.
        benchmark::RegisterBenchmark(("Avx2" + suffix).c_str(), BM_Convert<YCbCr4xxToArgb32Avx2>,
                                     f);
#ifdef QUENDIX_HAVE_LIBYUV
        benchmark::RegisterBenchmark((std::string("libyuv/J") + n.name + "ToARGB").c_str(),
                                     BM_Libyuv, f);
#endif
        benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), BM_Memcpy, f);
    }
}

// Initialising this constant runs Register before main, so the benchmarks exist when the library
// looks for them; the value 0 itself is unimportant.
const int registered = (Register(), 0);

}  // namespace
