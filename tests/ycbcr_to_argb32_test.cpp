/*
 * Checks the converters that turn planar YCbCr into 32-bit ARGB, in a plain, an SSE2 and an AVX2
 * form, and the factory that picks one. A pixel test fills Planes, sends them with an Output and a
 * macroblock mask through Convert, and compares the result, often with ExpectSamePixelsAndGuards,
 * which also finds writes outside the rectangle. ConverterTest runs its tests once per form, while
 * the later tests compare the forms with each other over random planes and the whole input space.
 * Converters are given a raw logger pointer, so a logger is declared ahead of the converter that
 * uses it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quendix2/cpu_features.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_factory.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"
#include "tests/support/recording_logger.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::YCbCr4xxToArgb32;
using quendix_test::RecordingLogger;

namespace {

// The order matters: LogsItsAccelerationAndReportsItsAlignment uses the enumerator's value as an
// index into its table, so a new or moved variant needs the same change there.
enum class Variant { Native, Sse2, Avx2 };
enum class Format { k420, k422, k444 };

// Names the parameterised test instances as well as the variant, so the results must stay distinct
// and free of spaces or punctuation. A variant other than the first two reads as Avx2.
const char* VariantName(Variant v) {
    return v == Variant::Native ? "Native" : v == Variant::Sse2 ? "Sse2" : "Avx2";
}

const char* FormatName(Format f) {
    return f == Format::k420 ? "420" : f == Format::k422 ? "422" : "444";
}

constexpr Format kFormats[] = {Format::k420, Format::k422, Format::k444};

// Decides whether AVX2 tests run or are skipped, and which class the factory is expected to choose
// on this processor.
bool HasAvx2() {
    return (GetCpuFeatures() & kCpuFeatureAvx2) != 0;
}

// The switch has no default, so the null return is reached only by a value that is not one of the
// enumerators.
std::unique_ptr<IYCbCr4xxToArgb32> MakeConverter(Variant v, ILogger* logger) {
    switch (v) {
        case Variant::Native:
            return std::make_unique<YCbCr4xxToArgb32Native>(logger);
        case Variant::Sse2:
            return std::make_unique<YCbCr4xxToArgb32Sse2>(logger);
        case Variant::Avx2:
            return std::make_unique<YCbCr4xxToArgb32Avx2>(logger);
    }
    return nullptr;
}

// The top byte is 0x12, while a converted pixel is expected to have alpha 0xFF, so an untouched
// pixel can't be mistaken for a written one.
constexpr uint32_t kSentinel = 0x12345678;

// Each channel must lie in 0..255, as a larger value would spill into the channel above it.
// Argb(7, 123, 225) gives 0xFF077BE1.
uint32_t Argb(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Alpha comes first, before the semicolon, so a pixel that was never written stands out in a
// failure message: kSentinel prints as (18; 52, 86, 120).
std::string Rgb(uint32_t pixel) {
    return "(" + std::to_string(pixel >> 24) + "; " + std::to_string((pixel >> 16) & 0xFF) + ", " +
           std::to_string((pixel >> 8) & 0xFF) + ", " + std::to_string(pixel & 0xFF) + ")";
}

// Planes of one rectangle. Each plane is allocated to end exactly after the
// last sample of its last row, so that a read past a row end of the last row
// is a heap overflow under the address sanitizer.
struct Planes {
    Format format = Format::k444;
    unsigned width = 0;
    unsigned height = 0;
    // Strides are in samples, which are bytes here, from the start of one row to the start of the
    // next, padding included. Both chroma planes share cStride.
    size_t yStride = 0;
    size_t cStride = 0;
    std::vector<uint8_t> y, cb, cr;

    // The halving rounds down, so a subsampled format needs an even width, and 4:2:0 an even
    // height too, or the last column or row would have no chroma sample.
    unsigned ChromaWidth() const { return format == Format::k444 ? width : width / 2; }
    unsigned ChromaHeight() const { return format == Format::k420 ? height / 2 : height; }
    uint8_t& Y(unsigned r, unsigned c) { return y[r * yStride + c]; }
    // For Cb and Cr the row and column count chroma samples, not pixels; DoubledTo444 shows the
    // mapping from one to the other.
    uint8_t& Cb(unsigned r, unsigned c) { return cb[r * cStride + c]; }
    uint8_t& Cr(unsigned r, unsigned c) { return cr[r * cStride + c]; }
};

// The height must be at least 1 (at least 2 for 4:2:0), because the row count minus one is
// unsigned and would wrap. The last row carries no padding: 48 x 32 with yPad 3 has a stride of 51
// and takes 31 * 51 + 48 = 1629 bytes, not 32 * 51 = 1632.
Planes MakePlanes(Format format, unsigned width, unsigned height, size_t yPad = 0,
                  size_t cPad = 0) {
    Planes p;
    p.format = format;
    p.width = width;
    p.height = height;
    p.yStride = width + yPad;
    // ChromaWidth reads format and width, so both must be set before this line.
    p.cStride = p.ChromaWidth() + cPad;
    p.y.assign((height - 1) * p.yStride + width, 0);
    p.cb.assign((p.ChromaHeight() - 1) * p.cStride + p.ChromaWidth(), 0);
    p.cr.assign(p.cb.size(), 0);
    return p;
}

// The padding bytes are random as well, so a converter that took padding for samples would be
// likely to give wrong colours. std::mt19937 yields the same sequence on every platform, which
// makes a failure repeatable from its seed.
Planes RandomPlanes(Format format, unsigned width, unsigned height, size_t yPad, size_t cPad,
                    uint32_t seed) {
    Planes p = MakePlanes(format, width, height, yPad, cPad);
    std::mt19937 rng(seed);
    for (auto* plane : {&p.y, &p.cb, &p.cr}) {
        for (uint8_t& v : *plane) {
            v = static_cast<uint8_t>(rng());
        }
    }
    return p;
}

// The 4:4:4 planes with each chroma sample of p repeated for every pixel it
// serves.
Planes DoubledTo444(Planes& p) {
    // The result has no padding whatever p has, so its strides usually differ from those of p.
    Planes full = MakePlanes(Format::k444, p.width, p.height);
    for (unsigned r = 0; r < p.height; ++r) {
        for (unsigned c = 0; c < p.width; ++c) {
            // Here cr is the chroma row and cc the chroma column. In 4:2:0 the pixel at row 5,
            // column 7 takes the chroma sample at row 2, column 3; in 4:2:2 it takes row 5, column
            // 3.
            const unsigned cr = p.format == Format::k420 ? r / 2 : r;
            const unsigned cc = p.format == Format::k444 ? c : c / 2;
            full.Y(r, c) = p.Y(r, c);
            full.Cb(r, c) = p.Cb(cr, cc);
            full.Cr(r, c) = p.Cr(cr, cc);
        }
    }
    return full;
}

// An output rectangle with guard pixels right of each row and one guard row
// below, all holding kSentinel.
struct Output {
    unsigned width = 0;
    unsigned height = 0;
    // Counted in pixels, not bytes, and includes the guard pixels; height leaves out the guard
    // row.
    size_t stride = 0;
    std::vector<uint32_t> pixels;

    // The size of pixels is computed from the member stride, which is already set because it is
    // declared before pixels; swapping the two declarations would read it uninitialised. A pad of
    // 0 removes the guards at the right but keeps the guard row.
    Output(unsigned width, unsigned height, size_t pad = 4)
        : width(width),
          height(height),
          stride(width + pad),
          pixels((height + 1) * stride, kSentinel) {}
    // Also reaches the guards: r may equal height, and c may go up to stride - 1.
    uint32_t At(unsigned r, unsigned c) const { return pixels[r * stride + c]; }
};

// The output stride is passed in pixels and the plane strides in bytes. Width and height are
// narrowed to 16 bits, so neither may exceed 65535. The mask holds one byte per 16 x 16 macroblock
// in raster order, and a non-zero byte leaves that macroblock's pixels as they were.
void Convert(IYCbCr4xxToArgb32& converter, Planes& p, Output& out, const uint8_t* mask) {
    const auto w = static_cast<uint16_t>(p.width);
    const auto h = static_cast<uint16_t>(p.height);
    switch (p.format) {
        case Format::k420:
            converter.Convert420(out.pixels.data(), p.y.data(), p.cb.data(), p.cr.data(), w, h,
                                 out.stride, p.yStride, p.cStride, mask);
            break;
        case Format::k422:
            converter.Convert422(out.pixels.data(), p.y.data(), p.cb.data(), p.cr.data(), w, h,
                                 out.stride, p.yStride, p.cStride, mask);
            break;
        case Format::k444:
            converter.Convert444(out.pixels.data(), p.y.data(), p.cb.data(), p.cr.data(), w, h,
                                 out.stride, p.yStride, p.cStride, mask);
            break;
    }
}

// Zero bytes ask for every macroblock to be converted. Sides must be multiples of 16, since the
// division would leave a partial macroblock without a mask byte.
std::vector<uint8_t> ZeroMask(const Planes& p) {
    return std::vector<uint8_t>((p.width / 16) * (p.height / 16), 0);
}

// Every pixel of out inside the rectangle equals expected's, and every guard
// pixel still holds kSentinel.
void ExpectSamePixelsAndGuards(const Output& out, const Output& expected, const std::string& what) {
    unsigned mismatches = 0;
    // The loops run over the guard row and the guard columns too. Only pixels inside the rectangle
    // are taken from expected, so its own guards may hold anything and its stride may differ.
    for (unsigned r = 0; r <= out.height; ++r) {
        for (unsigned c = 0; c < out.stride; ++c) {
            const bool inside = r < out.height && c < out.width;
            const uint32_t want = inside ? expected.At(r, c) : kSentinel;
            // The increment comes before the comparison, so every mismatch is counted while only
            // the first five are printed; a fully wrong picture does not flood the log.
            if (out.At(r, c) != want && ++mismatches <= 5) {
                ADD_FAILURE() << what << ": pixel (" << r << ", " << c << ") is "
                              << Rgb(out.At(r, c)) << ", expected " << Rgb(want);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << what;
}

class ConverterTest : public ::testing::TestWithParam<Variant> {
protected:
    // The skip returns before converter is set and the test body then does not run, so the bodies
    // may use converter without a null check. There is no such check for SSE2, which the tests
    // take as present.
    void SetUp() override {
        if (GetParam() == Variant::Avx2 && !HasAvx2()) {
            GTEST_SKIP() << "the processor has no usable AVX2";
        }
        converter = MakeConverter(GetParam(), &logger);
    }

    // Declared before converter, hence destroyed after it, so the pointer the converter was given
    // stays valid for its whole life.
    RecordingLogger logger;
    std::unique_ptr<IYCbCr4xxToArgb32> converter;
};

TEST_P(ConverterTest, ColourExamplesInEveryFormat) {
    struct Case {
        uint8_t y, cb, cr;
        uint32_t plain;
        uint32_t vector;  // 0: the plain value is the only one given
    };
    // All planes are uniform, so subsampling has no effect and the three formats must agree. The
    // vector column may be slightly darker than the plain one: (100, 1, 1) gives green 232 in the
    // plain form and 230 in the vector forms.
    const Case cases[] = {
        {100, 200, 60, Argb(7, 123, 225), Argb(6, 122, 224)},
        {100, 1, 1, Argb(0, 232, 0), Argb(0, 230, 0)},
        {76, 85, 255, Argb(250, 1, 2), Argb(250, 1, 1)},
        {128, 0, 0, Argb(0, 255, 0), Argb(0, 255, 0)},
        {150, 44, 21, Argb(3, 253, 5), 0},
        {128, 255, 255, Argb(255, 0, 255), 0},
    };
    for (const Case& k : cases) {
        const uint32_t want = GetParam() == Variant::Native ? k.plain : k.vector;
        // Zero can mark a missing value because each real expectation made by Argb has alpha 0xFF.
        if (want == 0) {
            continue;
        }
        for (Format f : kFormats) {
            Planes p = MakePlanes(f, 32, 16);
            std::fill(p.y.begin(), p.y.end(), k.y);
            std::fill(p.cb.begin(), p.cb.end(), k.cb);
            std::fill(p.cr.begin(), p.cr.end(), k.cr);
            Output out(32, 16);
            Convert(*converter, p, out, ZeroMask(p).data());
            Output expected(32, 16);
            std::fill(expected.pixels.begin(), expected.pixels.end(), want);
            ExpectSamePixelsAndGuards(out, expected,
                                      std::string(FormatName(f)) + " of (" + std::to_string(k.y) +
                                          ", " + std::to_string(k.cb) + ", " +
                                          std::to_string(k.cr) + ")");
        }
    }
}

// With both chroma samples at 128 the three channels must equal Y in the vector forms too,
// although those may fall below the plain result for other colours.
TEST_P(ConverterTest, GreyIsExact) {
    for (Format f : kFormats) {
        Planes p = MakePlanes(f, 256, 16);
        for (unsigned r = 0; r < 16; ++r) {
            for (unsigned c = 0; c < 256; ++c) {
                // r * 17 puts r in both halves of a byte, so each row holds all 256 luma values in
                // a different order. Over the 16 rows a given value appears at each column
                // position modulo 16, which brings it to every lane of a 16-byte vector.
                p.Y(r, c) = static_cast<uint8_t>(c ^ (r * 17));
            }
        }
        std::fill(p.cb.begin(), p.cb.end(), 128);
        std::fill(p.cr.begin(), p.cr.end(), 128);
        Output out(256, 16);
        Convert(*converter, p, out, ZeroMask(p).data());
        Output expected(256, 16);
        for (unsigned r = 0; r < 16; ++r) {
            for (unsigned c = 0; c < 256; ++c) {
                const unsigned v = p.Y(r, c);
                expected.pixels[r * expected.stride + c] = Argb(v, v, v);
            }
        }
        ExpectSamePixelsAndGuards(out, expected, FormatName(f));
    }
}

// 4:2:2 and 4:2:0 give the pixels of the 4:4:4 conversion of their chroma
// repeated over the pixels it serves; masked macroblocks keep their previous
// pixels; nothing right of the width or below the height is written. Over
// several widths, heights and padded strides.
TEST_P(ConverterTest, FormatsMaskAndGuardsOverGeometries) {
    struct Geometry {
        unsigned width, height;
        size_t yPad, cPad, outPad;
    };
    // Widths 16, 48 and 144 are odd multiples of 16, so a loop stepping by 32 pixels would have
    // half a step left over. The odd pads make row starts fall on unaligned addresses.
    const Geometry geometries[] = {
        {16, 16, 0, 0, 0}, {48, 32, 3, 5, 1}, {144, 48, 16, 7, 13}, {1024, 16, 1, 1, 8}};
    uint32_t seed = 1;
    for (const Geometry& g : geometries) {
        for (Format f : kFormats) {
            const std::string what = std::string(FormatName(f)) + " " + std::to_string(g.width) +
                                     "x" + std::to_string(g.height) + " pads " +
                                     std::to_string(g.yPad) + "/" + std::to_string(g.cPad);
            Planes p = RandomPlanes(f, g.width, g.height, g.yPad, g.cPad, seed++);
            Planes full = DoubledTo444(p);
            Output reference(g.width, g.height, g.outPad);
            // The reference comes from the same converter, so this compares formats with each
            // other and the rounding of a variant cancels out. The colours themselves are checked
            // by the other tests.
            Convert(*converter, full, reference, ZeroMask(full).data());

            Output out(g.width, g.height, g.outPad);
            Convert(*converter, p, out, ZeroMask(p).data());
            ExpectSamePixelsAndGuards(out, reference, what + " unmasked");

            // Mask the macroblocks whose position is 1 or 2 modulo 3, with
            // various non-zero bytes.
            std::vector<uint8_t> mask = ZeroMask(p);
            for (size_t i = 0; i < mask.size(); ++i) {
                // The non-zero bytes run from 2 up and cannot wrap to 0, since 1 + i % 200 is at
                // most 200. Macroblocks 0 to 4 get 0, 2, 3, 0, 5, which shows that any non-zero
                // value masks, not just 1 or 0xFF.
                mask[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : 1 + i % 200);
            }
            Output masked(g.width, g.height, g.outPad);
            Convert(*converter, p, masked, mask.data());
            // Starts from the unmasked picture and puts kSentinel back where the mask is set,
            // because a new Output holds it there before the conversion.
            Output expected = reference;
            const unsigned mbCols = g.width / 16;
            for (unsigned r = 0; r < g.height; ++r) {
                for (unsigned c = 0; c < g.width; ++c) {
                    // For width 48, the pixel at row 20, column 35 lies in macroblock 3 * 1 + 2 =
                    // 5, which is masked.
                    if (mask[mbCols * (r / 16) + c / 16]) {
                        expected.pixels[r * expected.stride + c] = kSentinel;
                    }
                }
            }
            ExpectSamePixelsAndGuards(masked, expected, what + " masked");

            // A mask with every byte set writes nothing.
            std::vector<uint8_t> all(mask.size(), 0xFF);
            Output untouched(g.width, g.height, g.outPad);
            Convert(*converter, p, untouched, all.data());
            EXPECT_TRUE(std::all_of(untouched.pixels.begin(), untouched.pixels.end(),
                                    [](uint32_t v) { return v == kSentinel; }))
                << what;
        }
    }
}

// The row buffers of the plain 4:2:0 conversion serve a narrower rectangle
// after a wider one as a fresh object would.
TEST_P(ConverterTest, NarrowerConversionAfterWiderOne) {
    Planes wide = RandomPlanes(Format::k420, 128, 32, 0, 0, 7);
    // A different seed gives the narrow picture other samples, so values left over from the wide
    // conversion would show up as wrong pixels.
    Planes narrow = RandomPlanes(Format::k420, 64, 32, 0, 0, 8);
    Output first(128, 32);
    Convert(*converter, wide, first, ZeroMask(wide).data());
    Output out(64, 32);
    Convert(*converter, narrow, out, ZeroMask(narrow).data());

    RecordingLogger freshLogger;
    auto fresh = MakeConverter(GetParam(), &freshLogger);
    Output expected(64, 32);
    Convert(*fresh, narrow, expected, ZeroMask(narrow).data());
    ExpectSamePixelsAndGuards(out, expected, "width 64 after width 128");
}

TEST_P(ConverterTest, LogsItsAccelerationAndReportsItsAlignment) {
    struct Expected {
        const char* line;
        uint16_t alignment;
    };
    const Expected expected[] = {{"YCbCr420 to ARGB conversion is not accelerated.", 8},
                                 {"YCbCr420 to ARGB conversion is SSE2 accelerated.", 16},
                                 {"YCbCr420 to ARGB conversion is AVX2 accelerated.", 32}};
    const Expected& e = expected[static_cast<int>(GetParam())];
    // Comparing the whole list means that construction must log exactly this one line; an extra
    // message fails the test as well.
    EXPECT_EQ(logger.Messages(), std::vector<std::string>{e.line});
    EXPECT_EQ(converter->GetRequiredAlignment(), e.alignment);
}

// The last argument replaces the numeric suffix of the test names, giving for example
// Variants/ConverterTest.GreyIsExact/Sse2.
INSTANTIATE_TEST_SUITE_P(Variants, ConverterTest,
                         ::testing::Values(Variant::Native, Variant::Sse2, Variant::Avx2),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(VariantName(info.param));
                         });

// The two vector converters compute the same arithmetic: bit-exact on random
// planes of several geometries, in every format, with a random mask.
TEST(VectorConvertersTest, Sse2AndAvx2AreBitExact) {
    if (!HasAvx2()) {
        GTEST_SKIP() << "the processor has no usable AVX2";
    }
    RecordingLogger logger;
    YCbCr4xxToArgb32Sse2 sse2(&logger);
    YCbCr4xxToArgb32Avx2 avx2(&logger);
    struct Geometry {
        unsigned width, height;
        size_t yPad, cPad, outPad;
    };
    const Geometry geometries[] = {
        {16, 16, 0, 0, 0}, {80, 48, 1, 3, 2}, {272, 32, 17, 9, 5}, {1920, 16, 64, 32, 0}};
    // One generator supplies both the plane seeds and the masks, so adding a geometry or format in
    // the middle changes the data of all later combinations.
    std::mt19937 rng(99);
    for (const Geometry& g : geometries) {
        for (Format f : kFormats) {
            Planes p = RandomPlanes(f, g.width, g.height, g.yPad, g.cPad, rng());
            std::vector<uint8_t> mask = ZeroMask(p);
            for (uint8_t& m : mask) {
                // Masks about one macroblock in four, with the value 1.
                m = rng() % 4 == 0;
            }
            Output a(g.width, g.height, g.outPad);
            Output b(g.width, g.height, g.outPad);
            Convert(sse2, p, a, mask.data());
            Convert(avx2, p, b, mask.data());
            // The SSE2 result serves as the expected picture, so this proves agreement only: a
            // mask error common to both would pass here and is left to ConverterTest to find.
            ExpectSamePixelsAndGuards(
                b, a, std::string(FormatName(f)) + " width " + std::to_string(g.width));
        }
    }
}

// All 16,777,216 inputs, as one 4:4:4 conversion of 4096 x 4096 pixels per
// converter (in strips of 256 rows): the vector converters agree with each
// other, and lie below the table colour by at most 1 in red and blue and 2 in
// green, never above; the bounds are reached.
TEST(VectorConvertersTest, EveryInputAgainstTheTableColour) {
    RecordingLogger logger;
    YCbCr4xxToArgb32Native native(&logger);
    YCbCr4xxToArgb32Sse2 sse2(&logger);
    // Built only where AVX2 is usable; elsewhere the pointer stays null and the comparison of SSE2
    // with the table colour still runs.
    std::unique_ptr<YCbCr4xxToArgb32Avx2> avx2;
    if (HasAvx2()) {
        avx2 = std::make_unique<YCbCr4xxToArgb32Avx2>(&logger);
    }
    constexpr unsigned kSide = 4096;
    constexpr unsigned kStrip = 256;
    Planes p = MakePlanes(Format::k444, kSide, kStrip);
    const std::vector<uint8_t> mask = ZeroMask(p);
    // With no padding the stride equals the width, which lets the comparison below walk the pixels
    // with one flat index.
    Output plain(kSide, kStrip, 0);
    Output vector(kSide, kStrip, 0);
    Output other(kSide, kStrip, 0);
    int maxDiff[3] = {0, 0, 0};
    // Counts two kinds of error together: a colour channel above the plain result, and an alpha
    // other than 0xFF.
    uint64_t upward = 0;
    uint64_t vectorMismatches = 0;
    for (unsigned strip = 0; strip < kSide / kStrip; ++strip) {
        // Input index i = (Cr << 16) | (Cb << 8) | Y.
        for (unsigned r = 0; r < kStrip; ++r) {
            for (unsigned c = 0; c < kSide; ++c) {
                // The 16 strips of 1,048,576 pixels number the inputs from 0 to 0xFFFFFF without
                // gap or repeat. Strip 1, row 0, column 5 gives 0x100005, that is Y 5, Cb 0 and Cr
                // 16.
                const uint32_t i = (strip * kStrip + r) * kSide + c;
                p.Y(r, c) = static_cast<uint8_t>(i);
                p.Cb(r, c) = static_cast<uint8_t>(i >> 8);
                p.Cr(r, c) = static_cast<uint8_t>(i >> 16);
            }
        }
        Convert(native, p, plain, mask.data());
        Convert(sse2, p, vector, mask.data());
        if (avx2) {
            Convert(*avx2, p, other, mask.data());
            // Adds at most 1 per strip, however many pixels differ, and includes the guard row.
            vectorMismatches += vector.pixels != other.pixels;
        }
        for (size_t k = 0; k < size_t{kSide} * kStrip; ++k) {  // not the guard row
            const uint32_t a = plain.pixels[k];
            const uint32_t b = vector.pixels[k];
            upward += (b >> 24) != 0xFF;
            for (unsigned ch = 0; ch < 3; ++ch) {
                // The shift is 16, 8 and 0 for ch 0, 1 and 2, so maxDiff is ordered red, green,
                // blue.
                const int pa = (a >> (16 - 8 * ch)) & 0xFF;
                const int pb = (b >> (16 - 8 * ch)) & 0xFF;
                upward += pb > pa;
                maxDiff[ch] = std::max(maxDiff[ch], pa - pb);
            }
        }
    }
    EXPECT_EQ(vectorMismatches, 0u) << "strips where SSE2 and AVX2 differ";
    EXPECT_EQ(upward, 0u) << "channels above the table colour, or alpha not 0xFF";
    // Equality, not an upper limit: a vector converter that came closer to the table colour would
    // fail too, so any change in its rounding is noticed.
    EXPECT_EQ(maxDiff[0], 1) << "red";
    EXPECT_EQ(maxDiff[1], 2) << "green";
    EXPECT_EQ(maxDiff[2], 1) << "blue";
}

// The converter the factory made, by its class.
const char* Made(const std::shared_ptr<IYCbCr4xxToArgb32>& c) {
    if (!c) {
        return "none";
    }
    // dynamic_cast also accepts derived classes, so a subclass of one of these converters would be
    // reported under the name of its base.
    if (dynamic_cast<YCbCr4xxToArgb32Avx2*>(c.get())) {
        return "Avx2";
    }
    if (dynamic_cast<YCbCr4xxToArgb32Sse2*>(c.get())) {
        return "Sse2";
    }
    if (dynamic_cast<YCbCr4xxToArgb32Native*>(c.get())) {
        return "Native";
    }
    return "unknown";
}

TEST(ConverterFactoryTest, ChoosesAndFallsBackByMaskAndFailures) {
    const std::string avx2Line = "YCbCr420 to ARGB conversion is AVX2 accelerated.";
    const std::string sse2Line = "YCbCr420 to ARGB conversion is SSE2 accelerated.";
    const std::string plainLine = "YCbCr420 to ARGB conversion is not accelerated.";
    struct Case {
        const char* what;
        bool allowAcceleration;
        // In these cases 0x0010 stands for SSE2 and 0x0800 for AVX2; 0x0810 has both, and 0xF7EF
        // has every bit except those two.
        uint16_t features;
        const char* throwOn;  // a log line containing this text throws
        // True where a single try is to fail, so that the fallback can succeed; false where all
        // three tries must fail.
        bool once;
        bool nonStandard;
        const char* made;
        // The exact messages in order. The line whose logging throws is not among them: a failed
        // try leaves only its failure message, which carries the exception's text for a standard
        // exception and no text otherwise.
        std::vector<std::string> log;
    };
    // The order of tries is AVX2, SSE2, plain, leaving out what the feature bits do not offer:
    // with 0x0800 a failed AVX2 try goes straight to the plain converter. The text "accelerated."
    // occurs in the lines of all three converters but not in the failure messages, so reporting a
    // failure does not set off another one.
    const Case cases[] = {
        {"AVX2 and SSE2", true, 0x0810, nullptr, true, false, "Avx2", {avx2Line}},
        {"every bit", true, 0xFFFF, nullptr, true, false, "Avx2", {avx2Line}},
        {"SSE2 only", true, 0x0010, nullptr, true, false, "Sse2", {sse2Line}},
        {"no bits", true, 0x0000, nullptr, true, false, "Native", {plainLine}},
        {"other bits only", true, 0xF7EF, nullptr, true, false, "Native", {plainLine}},
        {"acceleration not allowed", false, 0xFFFF, nullptr, true, false, "Native", {plainLine}},
        {"AVX2 fails",
         true,
         0x0810,
         "AVX2 accelerated",
         true,
         false,
         "Sse2",
         {"Creating YCbCr4xxToArgb32Avx2 failed: 'injected failure'!", sse2Line}},
        {"AVX2 fails with a non-standard exception",
         true,
         0x0810,
         "AVX2 accelerated",
         true,
         true,
         "Sse2",
         {"Creating YCbCr4xxToArgb32Avx2 failed!", sse2Line}},
        {"AVX2 fails without SSE2",
         true,
         0x0800,
         "AVX2 accelerated",
         true,
         false,
         "Native",
         {"Creating YCbCr4xxToArgb32Avx2 failed: 'injected failure'!", plainLine}},
        {"every try fails",
         true,
         0x0810,
         "accelerated.",
         false,
         false,
         "none",
         {"Creating YCbCr4xxToArgb32Avx2 failed: 'injected failure'!",
          "Creating YCbCr4xxToArgb32Sse2 failed: 'injected failure'!",
          "Creating YCbCr4xxToArgb32Native failed: 'injected failure'!"}},
        {"plain fails with a non-standard exception",
         false,
         0x0810,
         "accelerated.",
         true,
         true,
         "none",
         {"Creating YCbCr4xxToArgb32Native failed!"}},
    };
    for (const Case& k : cases) {
        RecordingLogger logger;
        if (k.throwOn) {
            // Must be armed before the factory runs, because the converters log their line while
            // being constructed and that is where the failure is injected.
            logger.ThrowOn(k.throwOn, k.once, k.nonStandard);
        }
        auto converter = CreateYCbCr4xxToArgb32(&logger, k.allowAcceleration, k.features);
        EXPECT_STREQ(Made(converter), k.made) << k.what;
        EXPECT_EQ(logger.Messages(), k.log) << k.what;
    }
}

TEST(ConverterFactoryTest, ThisProcessorGetsItsFastestVariant) {
    RecordingLogger logger;
    // Without a features argument the factory must reach the same answer as HasAvx2. The other
    // expected result is Sse2, never Native, so the test needs a processor with SSE2.
    EXPECT_STREQ(Made(CreateYCbCr4xxToArgb32(&logger, true)), HasAvx2() ? "Avx2" : "Sse2");
    EXPECT_STREQ(Made(CreateYCbCr4xxToArgb32(&logger, false)), "Native");
}

}  // namespace
