/*
 * Checks the renderer that turns planes into ARGB32 pixels: 8-bit draws through a converter,
 * quantized draws through colour tables, and plane copies when no frame buffer is set. Tests build
 * seeded random planes, draw them through Draw8 or DrawQuantized into buffers filled with a
 * sentinel, and compare pixels and luma. Contrast enhancement rewrites the luma plane in place, so
 * tests keep a copy of it, and ContrastTable uses the same effect to read a contrast table back.
 * FixedPixelsConverter replaces the real conversion where post-processing needs chosen colours.
 * The CPU feature limit is global state, which the fixture resets after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quendix2/cpu_features.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/quantized_argb_tables.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_factory.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/recording_logger.h"

using namespace Velmora::quendix;
using quendix_test::RecordingLogger;
using Velmora::quendix::YCbCr4xxToArgb32::IYCbCr4xxToArgb32;

namespace {

// Marks pixels that were not written. Its alpha byte is 0x12, while the colours built by Rgb have
// alpha 0xFF, so the two cannot be confused.
constexpr uint32_t kSentinel = 0x12345678u;
// The same marker for plane bytes. Random samples can happen to equal it, so where a copy is
// expected the tests compare with the source sample instead of looking for a change.
constexpr uint8_t kByteSentinel = 0xA5;

// Packs an opaque ARGB32 pixel. Each part must be at most 255, as nothing is masked: Rgb(0, 219,
// 0) is 0xFF00DB00.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// A converter that writes given pixels into the unmasked macroblocks, so that
// post-processing can be fed any colour over any luma sample.
class FixedPixelsConverter : public IYCbCr4xxToArgb32 {
public:
    // pixelsWidth is the row stride of pixels, which is separate from the stride of the output.
    // Inside the initialiser parentheses the names mean the parameters, so it is the parameter
    // that is moved from.
    explicit FixedPixelsConverter(std::vector<uint32_t> pixels, uint16_t pixelsWidth)
        : IYCbCr4xxToArgb32(nullptr), pixels(std::move(pixels)), pixelsWidth(pixelsWidth) {}

    uint16_t GetRequiredAlignment() override { return 8; }
    // The source planes and their strides are ignored in all three conversions, so the output does
    // not depend on the chroma format.
    void Convert420(uint32_t* out, const uint8_t*, const uint8_t*, const uint8_t*, uint16_t width,
                    uint16_t height, size_t outStride, size_t, size_t,
                    const uint8_t* skipMask) override {
        Write(out, width, height, outStride, skipMask);
    }
    void Convert422(uint32_t* out, const uint8_t*, const uint8_t*, const uint8_t*, uint16_t width,
                    uint16_t height, size_t outStride, size_t, size_t,
                    const uint8_t* skipMask) override {
        Write(out, width, height, outStride, skipMask);
    }
    void Convert444(uint32_t* out, const uint8_t*, const uint8_t*, const uint8_t*, uint16_t width,
                    uint16_t height, size_t outStride, size_t, size_t,
                    const uint8_t* skipMask) override {
        Write(out, width, height, outStride, skipMask);
    }

private:
    // The mask has one byte per macroblock in rows of width / 16. At width 32, pixel row 20,
    // column 5 looks at entry 2 * 1 + 0 = 2. Width and height are taken to be multiples of 16; in
    // a partial column the index would run into the next row of the mask.
    void Write(uint32_t* out, uint16_t width, uint16_t height, size_t outStride,
               const uint8_t* skipMask) const {
        for (unsigned r = 0; r < height; ++r) {
            for (unsigned c = 0; c < width; ++c) {
                if (skipMask[(width / 16) * (r / 16) + c / 16] == 0) {
                    out[r * outStride + c] = pixels[r * pixelsWidth + c];
                }
            }
        }
    }

    std::vector<uint32_t> pixels;
    uint16_t pixelsWidth;
};

// The planes of one rectangle of an 8-bit draw (width x height luma).
struct Planes {
    // The samples start at zero. The chroma height is not kept; where it is needed it is cb.size()
    // / chromaWidth.
    Planes(unsigned width, unsigned height, unsigned chromaWidth, unsigned chromaHeight)
        : width(width),
          height(height),
          chromaWidth(chromaWidth),
          y(width * height),
          cb(chromaWidth * chromaHeight),
          cr(chromaWidth * chromaHeight) {}
    unsigned width, height, chromaWidth;
    std::vector<uint8_t> y, cb, cr;
};

// The order matters: one test casts these values to the chroma format numbers 0, 1 and 2 that the
// ICT writer and decoder take.
enum class Format { k420, k422, k444 };

// 4:2:0 halves both chroma sides and 4:2:2 only the width, so 32 x 16 luma gets 16 x 8 or 16 x 16
// chroma. One generator fills the three planes in turn, which makes equal arguments give equal
// planes.
Planes MakePlanes(Format format, unsigned width, unsigned height, uint32_t seed) {
    const unsigned chromaWidth = format == Format::k444 ? width : width / 2;
    const unsigned chromaHeight = format == Format::k420 ? height / 2 : height;
    Planes planes(width, height, chromaWidth, chromaHeight);
    std::mt19937 random(seed);
    for (auto* plane : {&planes.y, &planes.cb, &planes.cr}) {
        for (auto& sample : *plane) {
            sample = static_cast<uint8_t>(random());
        }
    }
    return planes;
}

// Draws the planes as a rectangle at (0, 0) with strides equal to the plane widths. The planes are
// not const because the renderer may stretch the luma in place.
void Draw8(ImageDecoderRenderer& renderer, Format format, Planes& planes, const uint8_t* mask) {
    const uint16_t w = static_cast<uint16_t>(planes.width);
    const uint16_t h = static_cast<uint16_t>(planes.height);
    switch (format) {
        case Format::k420:
            renderer.DrawDataYCbCr420(0, 0, w, h, w, planes.chromaWidth, planes.y.data(),
                                      planes.cb.data(), planes.cr.data(), mask);
            break;
        case Format::k422:
            renderer.DrawDataYCbCr422(0, 0, w, h, w, planes.chromaWidth, planes.y.data(),
                                      planes.cb.data(), planes.cr.data(), mask);
            break;
        case Format::k444:
            renderer.DrawDataYCbCr444(0, 0, w, h, w, planes.chromaWidth, planes.y.data(),
                                      planes.cb.data(), planes.cr.data(), mask);
            break;
    }
}

// The index planes of one rectangle of a quantized draw.
struct IndexPlanes {
    unsigned width, height, chromaWidth;
    std::vector<uint8_t> y;
    std::vector<uint16_t> c;
};

// Keeps the random values inside their index widths. A chroma value holds two indices of cBits
// each, so cBits 3 masks with (1 << 6) - 1 = 63, while yBits 2 masks luma with 3.
IndexPlanes MakeIndexPlanes(Format format, unsigned width, unsigned height, uint8_t yBits,
                            uint8_t cBits, uint32_t seed) {
    const unsigned chromaWidth = format == Format::k444 ? width : width / 2;
    const unsigned chromaHeight = format == Format::k420 ? height / 2 : height;
    IndexPlanes planes{width, height, chromaWidth, std::vector<uint8_t>(width * height),
                       std::vector<uint16_t>(chromaWidth * chromaHeight)};
    std::mt19937 random(seed);
    for (auto& v : planes.y) {
        v = static_cast<uint8_t>(random() & ((1u << yBits) - 1));
    }
    for (auto& v : planes.c) {
        v = static_cast<uint16_t>(random() & ((1u << (2 * cBits)) - 1));
    }
    return planes;
}

void DrawQuantized(ImageDecoderRenderer& renderer, Format format, uint8_t yBits, uint8_t cBits,
                   IndexPlanes& planes, const uint8_t* mask) {
    const uint16_t w = static_cast<uint16_t>(planes.width);
    const uint16_t h = static_cast<uint16_t>(planes.height);
    switch (format) {
        case Format::k420:
            renderer.DrawDataYCbCr420Quantized(yBits, cBits, 0, 0, w, h, w, planes.chromaWidth,
                                               planes.y.data(), planes.c.data(), mask);
            break;
        case Format::k422:
            renderer.DrawDataYCbCr422Quantized(yBits, cBits, 0, 0, w, h, w, planes.chromaWidth,
                                               planes.y.data(), planes.c.data(), mask);
            break;
        case Format::k444:
            renderer.DrawDataYCbCr444Quantized(yBits, cBits, 0, 0, w, h, w, planes.chromaWidth,
                                               planes.y.data(), planes.c.data(), mask);
            break;
    }
}

// The chroma value that serves pixel (r, c) of an index rectangle.
uint16_t ChromaOf(Format format, const IndexPlanes& planes, unsigned r, unsigned c) {
    // Chroma is shared, not interpolated. In 4:2:0 with a chroma width of 16, pixel row 5, column
    // 7 uses chroma row 2, column 3, which is entry 2 * 16 + 3 = 35.
    const unsigned cy = format == Format::k420 ? r / 2 : r;
    const unsigned cx = format == Format::k444 ? c : c / 2;
    return planes.c[cy * planes.chromaWidth + cx];
}

const Format kFormats[] = {Format::k420, Format::k422, Format::k444};

const char* Name(Format format) {
    return format == Format::k420 ? "4:2:0" : format == Format::k422 ? "4:2:2" : "4:4:4";
}

class RendererTest : public ::testing::Test {
protected:
    // The feature limit outlives the renderer under test, so it is lifted after each test.
    // Otherwise a test that lowered it would change which converter later tests get.
    void TearDown() override { SetCpuFeatureLimitForTesting(0xFFFF); }

    // The table that a draw at the current level applies at depth bits: the
    // values 0..2^bits - 1 are drawn (8 bits through an 8-bit draw, the others
    // through a quantized draw) and read back from the rewritten plane.
    std::vector<int> ContrastTable(ImageDecoderRenderer& renderer, unsigned bits) {
        std::vector<uint32_t> out(256, kSentinel);
        // out ends with this call while the renderer keeps its address. A caller that draws again
        // must first set a frame buffer of its own.
        renderer.SetFrameBuffer(out.data());
        // 16 x 16 pixels are a single macroblock, so one mask byte is enough, and their 256
        // samples have room for every 8-bit value.
        const uint8_t mask = 0;
        std::vector<uint8_t> plane(256);
        for (unsigned i = 0; i < 256; ++i) {
            // At smaller depths the values repeat, as 0, 1, 2, 3, 0, 1 for two bits. Only the
            // first 2^bits samples are read back.
            plane[i] = static_cast<uint8_t>(i & ((1u << bits) - 1));
        }
        if (bits == 8) {
            std::vector<uint8_t> chroma(256, 128);
            renderer.DrawDataYCbCr444(0, 0, 16, 16, 16, 16, plane.data(), chroma.data(),
                                      chroma.data(), &mask);
        } else {
            std::vector<uint16_t> chroma(256, 0);
            // The chroma width just has to form a pair with the depth that the quantized draw
            // accepts, because other pairs raise. Depths 5 and 6 go with 4, and depths 2 to 4 with
            // 3.
            const uint8_t cBits = bits >= 5 ? 4 : 3;
            renderer.DrawDataYCbCr444Quantized(static_cast<uint8_t>(bits), cBits, 0, 0, 16, 16, 16,
                                               16, plane.data(), chroma.data(), &mask);
        }
        // The draw has replaced each sample by its table entry, so position i now holds the entry
        // for value i.
        return std::vector<int>(plane.begin(), plane.begin() + (1u << bits));
    }

    RecordingLogger logger;
};

}  // namespace

TEST_F(RendererTest, ConstructionLogsTheChosenConverter) {
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    const auto messages = logger.Messages();
    // Construction and the geometry call together may log one line, so a second choice of
    // converter would be noticed.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("YCbCr420 to ARGB conversion is "), std::string::npos)
        << messages[0];
}

TEST_F(RendererTest, RequiredAlignmentFollowsTheConverterVariant) {
    struct Case {
        uint16_t featureLimit;
        uint16_t alignment;
    };
    for (const Case& c : {Case{0, 8}, Case{kCpuFeatureSse2, 16},
                          Case{static_cast<uint16_t>(kCpuFeatureSse2 | kCpuFeatureAvx2), 32}}) {
        if ((c.featureLimit & kCpuFeatureAvx2) && !(GetCpuFeatures() & kCpuFeatureAvx2)) {
            continue;  // this processor cannot run the AVX2 converter
        }
        // The limit has to be in force before the renderer is built, since the converter is chosen
        // from the features seen then.
        SetCpuFeatureLimitForTesting(c.featureLimit);
        ImageDecoderRenderer renderer(&logger);
        renderer.SetFrameGeometry(1920, 1080, true);
        EXPECT_EQ(renderer.GetRequiredAlignment(), c.alignment) << c.featureLimit;
    }
}

TEST_F(RendererTest, ContrastTablesAtTheirDepths) {
    struct Case {
        int level;
        unsigned bits;
        unsigned from, to;  // input range
        int expected;       // -1: each value maps to itself
    };
    // The rows fit a cut-off of level >> (8 - bits): inputs up to it become 0, and as many at the
    // top become the maximum. Level 100 cuts at 100 for 8 bits, 25 for 6, 6 for 4, 3 for 3 and 1
    // for 2. A cut-off of 0 changes nothing, which is why level 63 has no effect at two bits (63
    // >> 6 = 0) while level 64 has.
    const Case cases[] = {
        {0, 8, 0, 255, -1},      {0, 2, 0, 3, -1},        {100, 8, 0, 100, 0},
        {100, 8, 155, 255, 255}, {100, 8, 101, 101, 4},   {100, 8, 127, 127, 125},
        {100, 8, 128, 128, 130}, {100, 8, 154, 154, 251}, {50, 8, 50, 50, 0},
        {50, 8, 51, 51, 1},      {50, 8, 100, 100, 82},   {50, 8, 128, 128, 128},
        {50, 8, 204, 204, 254},  {50, 8, 205, 205, 255},  {100, 6, 0, 25, 0},
        {100, 6, 26, 26, 4},     {100, 6, 37, 37, 59},    {100, 6, 38, 63, 63},
        {100, 4, 0, 6, 0},       {100, 4, 7, 7, 5},       {100, 4, 8, 8, 10},
        {100, 4, 9, 15, 15},     {100, 3, 0, 3, 0},       {100, 3, 4, 7, 7},
        {100, 2, 0, 1, 0},       {100, 2, 2, 3, 3},       {63, 2, 0, 3, -1},
        {64, 2, 0, 1, 0},        {64, 2, 2, 3, 3},        {3, 8, 3, 3, 0},
        {3, 6, 0, 63, -1},       {3, 5, 0, 31, -1},       {3, 4, 0, 15, -1},
        {3, 3, 0, 7, -1},        {3, 2, 0, 3, -1},        {4, 6, 1, 1, 0},
    };
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    for (const Case& c : cases) {
        // One renderer serves all the rows, so each new level must fully replace the tables of the
        // level before.
        renderer.SetContrastEnhance(c.level);
        const std::vector<int> table = ContrastTable(renderer, c.bits);
        for (unsigned i = c.from; i <= c.to; ++i) {
            // At level 100 the expected values mirror each other: 101 gives 4 and 154 gives 251,
            // where the inputs and the outputs both add up to 255. At 6 bits 26 gives 4 and 37
            // gives 59, both adding up to 63.
            EXPECT_EQ(table[i], c.expected < 0 ? static_cast<int>(i) : c.expected)
                << "level " << c.level << ", depth " << c.bits << ", value " << i;
        }
    }
}

TEST_F(RendererTest, OutOfRangeLevelsAndTheCurrentLevelChangeNothing) {
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    renderer.SetContrastEnhance(50);
    const std::vector<int> atFifty = ContrastTable(renderer, 8);
    // 101, -1, 1000 and -100 lie outside 0 to 100 and are ignored, not clamped. Clamping 101 to
    // 100 would turn the entry for 100 from 82 into 0.
    for (int level : {101, -1, 50, 1000, -100}) {
        renderer.SetContrastEnhance(level);
        EXPECT_EQ(ContrastTable(renderer, 8), atFifty) << level;
    }
    // Shows that the table compared above is really the one for level 50. Without it, tables that
    // all map values to themselves would pass the loop.
    EXPECT_EQ(atFifty[100], 82);
}

TEST_F(RendererTest, EightBitDrawStretchesLumaThenConverts) {
    // The renderer's output equals the converter's conversion of the stretched
    // luma, and the luma plane is left stretched.
    auto converter = YCbCr4xxToArgb32::CreateYCbCr4xxToArgb32(&logger, true);
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    renderer.SetContrastEnhance(50);
    const std::vector<int> table = ContrastTable(renderer, 8);
    for (Format format : kFormats) {
        Planes planes = MakePlanes(format, 32, 32, 7);
        // This copy is stretched by the test and handed straight to the converter, while planes
        // goes through the renderer. Both ways must end in the same pixels and the same luma.
        Planes stretched = planes;
        for (auto& sample : stretched.y) {
            sample = static_cast<uint8_t>(table[sample]);
        }
        const std::vector<uint8_t> mask(4, 0);
        std::vector<uint32_t> expected(32 * 32, kSentinel);
        std::vector<uint32_t> out(32 * 32, kSentinel);
        // Calls through a pointer to a virtual member still dispatch virtually, so the conversion
        // runs in whichever variant the factory created.
        auto convert = format == Format::k420   ? &IYCbCr4xxToArgb32::Convert420
                       : format == Format::k422 ? &IYCbCr4xxToArgb32::Convert422
                                                : &IYCbCr4xxToArgb32::Convert444;
        ((*converter).*convert)(expected.data(), stretched.y.data(), stretched.cb.data(),
                                stretched.cr.data(), 32, 32, 32, 32, stretched.chromaWidth,
                                mask.data());
        // Needed before the first draw, because ContrastTable left the renderer pointing at its
        // own buffer, which no longer exists.
        renderer.SetFrameBuffer(out.data());
        Draw8(renderer, format, planes, mask.data());
        EXPECT_EQ(out, expected) << Name(format);
        EXPECT_EQ(planes.y, stretched.y) << Name(format);
    }
}

TEST_F(RendererTest, PostprocessingExamples) {
    struct Case {
        uint32_t converted;
        uint8_t luma;
        uint32_t expected;
    };
    // In these rows all three channels move by one amount and are then clamped. Green over luma
    // 128 moves by -36, so 255 becomes 219 and the zeros stay 0; magenta moves by +40, so its
    // green becomes 40 and the rest stays 255. For grey 128 a luma one step away changes nothing,
    // but two steps away shifts every channel by 2.
    const Case cases[] = {
        {Rgb(0, 255, 0), 128, Rgb(0, 219, 0)},
        {Rgb(255, 0, 255), 128, Rgb(255, 40, 255)},
        {Rgb(128, 128, 128), 127, Rgb(128, 128, 128)},
        {Rgb(128, 128, 128), 128, Rgb(128, 128, 128)},
        {Rgb(128, 128, 128), 129, Rgb(128, 128, 128)},
        {Rgb(128, 128, 128), 130, Rgb(130, 130, 130)},
        {Rgb(128, 128, 128), 126, Rgb(126, 126, 126)},
        {Rgb(0, 0, 8), 0, Rgb(0, 0, 8)},
        {Rgb(255, 255, 255), 0, Rgb(0, 0, 0)},
        {Rgb(0, 0, 0), 255, Rgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        // The converter is passed in and gives every pixel the case's colour whatever the luma is.
        // Colour and luma can thus be paired freely, including pairs a real conversion would not
        // produce.
        auto converter = std::make_shared<FixedPixelsConverter>(
            std::vector<uint32_t>(256, c.converted), uint16_t{16});
        ImageDecoderRenderer renderer(&logger, converter);
        renderer.SetFrameGeometry(1920, 1080, true);
        renderer.SetClientPostprocessingEnabled(true);
        std::vector<uint32_t> out(256, kSentinel);
        renderer.SetFrameBuffer(out.data());
        Planes planes(16, 16, 16, 16);
        std::fill(planes.y.begin(), planes.y.end(), c.luma);
        const uint8_t mask = 0;
        Draw8(renderer, Format::k444, planes, &mask);
        EXPECT_EQ(out[0], c.expected)
            << std::hex << c.converted << " over " << std::dec << int{c.luma};
        // Colour and luma are flat, so checking that all 256 pixels equal the first covers the
        // whole macroblock.
        EXPECT_EQ(std::count(out.begin(), out.end(), out[0]), 256);
    }
}

TEST_F(RendererTest, RealConversionPostprocessedOverItsOwnLuma) {
    // (128, 0, 0) converts to (0, 255, 0) in every variant; over its luma 128
    // post-processing makes it (0, 219, 0).
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    renderer.SetClientPostprocessingEnabled(true);
    std::vector<uint32_t> out(256, kSentinel);
    renderer.SetFrameBuffer(out.data());
    std::vector<uint8_t> luma(256, 128), chroma(256, 0);
    const uint8_t mask = 0;
    renderer.DrawDataYCbCr444(0, 0, 16, 16, 16, 16, luma.data(), chroma.data(), chroma.data(),
                              &mask);
    // The same outcome as the first row of PostprocessingExamples, here with the green coming from
    // a real converter.
    EXPECT_EQ(std::count(out.begin(), out.end(), Rgb(0, 219, 0)), 256);
}

TEST_F(RendererTest, QuantizedDrawLooksEveryPixelUpAndIgnoresPostprocessing) {
    struct Pair {
        uint8_t y, c;
    };
    for (Format format : kFormats) {
        for (Pair pair : {Pair{2, 3}, Pair{4, 4}, Pair{6, 5}}) {
            IndexPlanes planes = MakeIndexPlanes(format, 32, 32, pair.y, pair.c, 3);
            const uint32_t* table = GetQuantizedArgbTable(pair.y, pair.c);
            for (bool postprocessing : {false, true}) {
                ImageDecoderRenderer renderer(&logger);
                renderer.SetFrameGeometry(1920, 1080, true);
                renderer.SetClientPostprocessingEnabled(postprocessing);
                std::vector<uint32_t> out(32 * 32, kSentinel);
                renderer.SetFrameBuffer(out.data());
                const std::vector<uint8_t> mask(4, 0);
                DrawQuantized(renderer, format, pair.y, pair.c, planes, mask.data());
                for (unsigned r = 0; r < 32; ++r) {
                    for (unsigned c = 0; c < 32; ++c) {
                        // The luma index sits above the two chroma indices. For the pair (2, 3),
                        // luma index 2 with chroma value 5 is entry (2 << 6) + 5 = 133, and the
                        // last entry is (3 << 6) + 63 = 255.
                        const uint32_t position = (uint32_t{planes.y[r * 32 + c]} << (2 * pair.c)) +
                                                  ChromaOf(format, planes, r, c);
                        ASSERT_EQ(out[r * 32 + c], table[position])
                            << Name(format) << " (" << int{pair.y} << ", " << int{pair.c}
                            << ") pixel " << r << "," << c << " postprocessing " << postprocessing;
                    }
                }
            }
        }
    }
}

TEST_F(RendererTest, IndexValuesBeyondTheirWidthsAreMasked) {
    // Values with bits above their widths are drawn (and stretched) as the
    // values of their low bits, without reading outside either table.
    for (Format format : kFormats) {
        IndexPlanes planes = MakeIndexPlanes(format, 16, 16, 2, 3, 11);
        IndexPlanes wide = planes;
        for (auto& v : wide.y) {
            // 0xFC sets the six bits above a 2-bit luma index, and 0xFFC0 below sets the ten above
            // a 6-bit chroma value. Unmasked, luma 0xFE would lead to entry 254 << 6, far past the
            // 256 that these widths can address.
            v = static_cast<uint8_t>(v | 0xFC);
        }
        for (auto& v : wide.c) {
            v = static_cast<uint16_t>(v | 0xFFC0);
        }
        const uint8_t mask = 0;
        std::vector<uint32_t> expected(256), out(256);
        // At two bits level 64 is the lowest that stretches anything, so the loop covers a draw
        // without stretching and one with it.
        for (int level : {0, 64}) {
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(1920, 1080, true);
            renderer.SetContrastEnhance(level);
            // Each level starts from fresh copies, since the stretched draw rewrites the indices.
            IndexPlanes narrowCopy = planes;
            renderer.SetFrameBuffer(expected.data());
            DrawQuantized(renderer, format, 2, 3, narrowCopy, &mask);
            IndexPlanes wideCopy = wide;
            renderer.SetFrameBuffer(out.data());
            DrawQuantized(renderer, format, 2, 3, wideCopy, &mask);
            EXPECT_EQ(out, expected) << Name(format) << " level " << level;
            // At level 0 the index plane is not rewritten, so the wide copy keeps its high bits
            // and would differ from the narrow one.
            if (level == 64) {
                EXPECT_EQ(wideCopy.y, narrowCopy.y) << "stretched as the low bits";
            }
        }
    }
}

TEST_F(RendererTest, UnsupportedPairStretchesTheIndexPlaneThenRaisesWithoutDrawing) {
    struct Case {
        uint8_t yBits, cBits;
        int level;
        uint8_t before, after;  // one index value and its stretched value
        const char* message;
    };
    // The value after the draw tells which table was applied before the refusal. Two bits at level
    // 64 turn 2 into 3, and a width of 8 uses the 8-bit table, where 101 becomes 4. Widths 7 and 1
    // leave the value as it is.
    const Case cases[] = {
        {2, 5, 64, 2, 3, "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized"},
        {2, 5, 100, 1, 0, "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized"},
        {5, 3, 100, 31, 31, "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized"},
        {8, 4, 100, 101, 4, "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized"},
        {7, 4, 100, 101, 101, "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized"},
        {1, 3, 100, 1, 1, "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized"},
    };
    for (Format format : kFormats) {
        for (const Case& c : cases) {
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(1920, 1080, true);
            renderer.SetContrastEnhance(c.level);
            std::vector<uint32_t> out(256, kSentinel);
            renderer.SetFrameBuffer(out.data());
            // The chroma plane is 16 x 16 for every format, which is more than 4:2:0 and 4:2:2
            // need.
            IndexPlanes planes{16, 16, 16, std::vector<uint8_t>(256, c.before),
                               std::vector<uint16_t>(256, 0)};
            const uint8_t mask = 0;
            try {
                DrawQuantized(renderer, format, c.yBits, c.cBits, planes, &mask);
                ADD_FAILURE() << "no exception for " << int{c.yBits} << ", " << int{c.cBits};
            } catch (const ImageDecoderException& exception) {
                EXPECT_STREQ(exception.what(), c.message);
            }
            // After the exception the index plane may already be stretched, so a caller cannot
            // retry with it as if nothing had happened.
            EXPECT_EQ(planes.y[0], c.after) << int{c.yBits} << ", " << int{c.cBits};
            EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), 256);
        }
    }
}

// Every draw of both families, with contrast and post-processing on, leaves
// the masked macroblocks' pixels, plane bytes and luma samples untouched and
// writes every pixel of the others.
TEST_F(RendererTest, MaskedMacroblocksAreUntouchedInEveryDraw) {
    constexpr unsigned kSize = 32;
    // The 7 makes sure that any nonzero byte masks a macroblock, not just 1. Only the top left and
    // bottom right macroblocks are drawn.
    const std::vector<uint8_t> mask = {0, 1, 7, 0};
    auto masked = [&](unsigned r, unsigned c) { return mask[(r / 16) * 2 + c / 16] != 0; };
    for (Format format : kFormats) {
        // Runs the same checks for each way of output. Family 2 calls the same 8-bit draw as
        // family 0; what differs is that planes are set instead of a frame buffer.
        for (int family = 0; family < 3; ++family) {  // 8-bit, quantized, plane copy
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(1920, 1080, true);
            renderer.SetContrastEnhance(100);
            renderer.SetClientPostprocessingEnabled(true);
            std::vector<uint32_t> out(kSize * kSize, kSentinel);
            const unsigned chromaWidth = format == Format::k444 ? kSize : kSize / 2;
            const unsigned chromaHeight = format == Format::k420 ? kSize / 2 : kSize;
            std::vector<uint8_t> yOut(kSize * kSize, kByteSentinel);
            std::vector<uint8_t> cbOut(chromaWidth * chromaHeight, kByteSentinel);
            std::vector<uint8_t> crOut(chromaWidth * chromaHeight, kByteSentinel);
            std::vector<uint8_t> lumaBefore, lumaAfter;
            if (family == 1) {
                renderer.SetFrameBuffer(out.data());
                IndexPlanes planes = MakeIndexPlanes(format, kSize, kSize, 6, 5, 5);
                // Kept because the draw stretches the unmasked luma in place, and the masked
                // samples have to be compared with their original values.
                lumaBefore = planes.y;
                DrawQuantized(renderer, format, 6, 5, planes, mask.data());
                lumaAfter = planes.y;
            } else {
                Planes planes = MakePlanes(format, kSize, kSize, 5);
                lumaBefore = planes.y;
                if (family == 0) {
                    renderer.SetFrameBuffer(out.data());
                } else {
                    renderer.SetYPlane(yOut.data());
                    renderer.SetCbPlane(cbOut.data());
                    renderer.SetCrPlane(crOut.data());
                }
                Draw8(renderer, format, planes, mask.data());
                lumaAfter = planes.y;
                if (family == 2) {
                    for (unsigned r = 0; r < kSize; ++r) {
                        for (unsigned c = 0; c < kSize; ++c) {
                            const size_t i = r * kSize + c;
                            EXPECT_EQ(yOut[i], masked(r, c) ? kByteSentinel : planes.y[i])
                                << Name(format) << " luma copy " << r << "," << c;
                        }
                    }
                    // These factors lead from a chroma sample back to its luma position, which the
                    // mask is defined on. In 4:2:0, chroma row 0, column 8 belongs to luma column
                    // 16, so it lies in the masked macroblock 1.
                    const unsigned hs = format == Format::k444 ? 1 : 2;
                    const unsigned vs = format == Format::k420 ? 2 : 1;
                    for (unsigned r = 0; r < chromaHeight; ++r) {
                        for (unsigned c = 0; c < chromaWidth; ++c) {
                            const size_t i = r * chromaWidth + c;
                            if (masked(r * vs, c * hs)) {
                                EXPECT_EQ(cbOut[i], kByteSentinel) << Name(format);
                                EXPECT_EQ(crOut[i], kByteSentinel) << Name(format);
                            } else {
                                EXPECT_EQ(cbOut[i], planes.cb[i]) << Name(format);
                                EXPECT_EQ(crOut[i], planes.cr[i]) << Name(format);
                            }
                        }
                    }
                }
            }
            for (unsigned r = 0; r < kSize; ++r) {
                for (unsigned c = 0; c < kSize; ++c) {
                    const size_t i = r * kSize + c;
                    // In the plane copy out was not given to the renderer and keeps the sentinel
                    // throughout, so the check for drawn pixels leaves family 2 out.
                    if (masked(r, c)) {
                        EXPECT_EQ(out[i], kSentinel) << Name(format) << " family " << family;
                        EXPECT_EQ(lumaAfter[i], lumaBefore[i]) << Name(format) << " " << family;
                    } else if (family != 2) {
                        EXPECT_NE(out[i], kSentinel) << Name(format) << " family " << family;
                    }
                }
            }
            if (family != 2) {
                // The plane copy is exempt because contrast is not applied on that path.
                EXPECT_NE(lumaAfter, lumaBefore) << "the unmasked luma is stretched";
            }
        }
    }
}

// Contrast on, updates of two macroblock rows with a mask that differs from
// row to row: every luma sample (or luma index) of an unmasked macroblock, in
// every row, becomes the contrast table's entry for its original value, and
// the masked macroblocks keep theirs. In every format, for the 8-bit draws of
// a decoder's planes (an ICT update whose masked macroblock is not coded, on
// planes an earlier update at level 0 filled) and of client planes, and for
// the quantized draws at every index depth.
TEST_F(RendererTest, ContrastStretchesTheUnmaskedMacroblocksOfEveryRow) {
    struct Geometry {
        unsigned columns, rows;
        std::vector<uint8_t> mask;
    };
    // The masked macroblocks sit in different columns of the two rows. An implementation that used
    // the first row's mask bytes for the second would stretch the wrong samples.
    const Geometry geometries[] = {{2, 2, {0, 0, 1, 0}}, {3, 2, {0, 1, 0, 0, 0, 1}}};
    struct Pair {
        uint8_t yBits, cBits;
    };
    const Pair depths[] = {{6, 5}, {5, 4}, {4, 4}, {3, 3}, {2, 3}};
    for (const Geometry& g : geometries) {
        const unsigned width = 16 * g.columns, height = 16 * g.rows;
        // Whether luma sample i of the rectangle (row stride width) lies in a
        // masked macroblock.
        const auto masked = [&](size_t i) {
            // For 3 columns the width is 48. Sample 800 is in pixel row 16 and column 32, which
            // gives entry 1 * 3 + 2 = 5, a masked macroblock of the second geometry.
            return g.mask[(i / width / 16) * g.columns + (i % width) / 16] != 0;
        };
        // Every sample is looked up by its value before the draw, so a sample that was stretched
        // twice or not at all shows up. ASSERT_ ends only this lambda, and the test carries on
        // with the next comparison.
        const auto expectStretched = [&](const std::vector<uint8_t>& before,
                                         const std::vector<uint8_t>& after,
                                         const std::vector<int>& table, const std::string& what) {
            ASSERT_EQ(after.size(), before.size()) << what;
            for (size_t i = 0; i < before.size(); ++i) {
                const int expected = masked(i) ? before[i] : table[before[i]];
                ASSERT_EQ(after[i], expected)
                    << what << ", " << g.columns << " x " << g.rows << " macroblocks, row "
                    << i / width << " column " << i % width << (masked(i) ? " (masked)" : "");
            }
        };
        for (Format format : kFormats) {
            // Relies on the enumerators being declared in the order 4:2:0, 4:2:2, 4:4:4.
            const uint32_t chromaFormat = static_cast<uint32_t>(format);
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                      true);
            std::vector<uint32_t> out(width * height, kSentinel);
            renderer.SetFrameBuffer(out.data());
            renderer.SetContrastEnhance(100);
            // Indexed directly by depth in bits, so entries 0, 1 and 7 stay empty.
            std::vector<int> tables[9];
            for (unsigned bits : {8u, 6u, 5u, 4u, 3u, 2u}) {
                tables[bits] = ContrastTable(renderer, bits);
            }
            // Each ContrastTable call redirected the renderer to a buffer of its own, so out has
            // to be set again before the real draws.
            renderer.SetFrameBuffer(out.data());

            Planes planes = MakePlanes(format, width, height, 11);
            // Copied before the draw, because Draw8 leaves planes.y stretched.
            const std::vector<uint8_t> clientLuma = planes.y;
            Draw8(renderer, format, planes, g.mask.data());
            expectStretched(clientLuma, planes.y, tables[8],
                            std::string(Name(format)) + " client planes");

            for (const Pair& depth : depths) {
                IndexPlanes indices =
                    MakeIndexPlanes(format, width, height, depth.yBits, depth.cBits, 13);
                const std::vector<uint8_t> indexLuma = indices.y;
                DrawQuantized(renderer, format, depth.yBits, depth.cBits, indices, g.mask.data());
                expectStretched(indexLuma, indices.y, tables[depth.yBits],
                                std::string(Name(format)) + " luma indices of " +
                                    std::to_string(depth.yBits) + " bits");
            }

            quendix_test::IctPlanes picture =
                quendix_test::MakeIctPlanes(width, height, chromaFormat);
            quendix_test::FillRandom(picture, 17);
            quendix_test::IctStreamWriter writer(1, chromaFormat, 7);
            std::vector<uint8_t> coded(g.mask.size());
            for (size_t i = 0; i < coded.size(); ++i) {
                // The writer's coded flag is the opposite of the mask: a masked macroblock is one
                // that the update leaves out.
                coded[i] = g.mask[i] == 0;
            }
            quendix_test::ChunkedStreambuffer source({}, 0, &logger);
            ImageDecoderIct decoder(&renderer, &source, &logger, 0, 1, chromaFormat);
            decoder.SetFrameSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
            // Returns a copy of the decoder's luma plane, because the next update writes into the
            // same plane.
            const auto decode = [&](const std::vector<uint8_t>& bytes) {
                source.Load(bytes);
                decoder.Decode(7, 0, 0, 0, static_cast<uint16_t>(width),
                               static_cast<uint16_t>(height));
                return std::vector<uint8_t>(decoder.YPlane(), decoder.YPlane() + width * height);
            };
            // The first update codes every macroblock at level 0, so the planes hold plain luma.
            // The second codes the same picture at level 100 without the masked macroblocks. Those
            // must keep the plain luma, while the recoded ones are decoded afresh and then
            // stretched once. Without the switch to 0 the starting values would already be
            // stretched.
            renderer.SetContrastEnhance(0);
            const std::vector<uint8_t> decodedLuma = decode(writer.EncodeUpdate(picture));
            renderer.SetContrastEnhance(100);
            expectStretched(decodedLuma, decode(writer.EncodeUpdate(picture, coded)), tables[8],
                            std::string(Name(format)) + " decoded planes");
        }
    }
}

TEST_F(RendererTest, WithoutFrameBufferTwoPlanesWriteNothingAndThreeGetUnstretchedCopies) {
    for (Format format : kFormats) {
        for (int unset = -1; unset < 3; ++unset) {  // -1: all three planes set
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(1920, 1080, true);
            renderer.SetContrastEnhance(100);
            Planes planes = MakePlanes(format, 16, 16, 9);
            const Planes original = planes;
            // The height argument is recovered as sample count over width; for 4:2:0 that is 64 /
            // 8 = 8 rows.
            Planes target(16, 16, planes.chromaWidth, planes.cb.size() / planes.chromaWidth);
            for (auto* plane : {&target.y, &target.cb, &target.cr}) {
                std::fill(plane->begin(), plane->end(), kByteSentinel);
            }
            renderer.SetYPlane(unset == 0 ? nullptr : target.y.data());
            renderer.SetCbPlane(unset == 1 ? nullptr : target.cb.data());
            renderer.SetCrPlane(unset == 2 ? nullptr : target.cr.data());
            const uint8_t mask = 0;
            Draw8(renderer, format, planes, &mask);
            // Unlike a draw into a frame buffer, this path leaves the source luma alone although
            // the level is 100.
            EXPECT_EQ(planes.y, original.y) << "no contrast on this path";
            for (auto* plane : {&target.y, &target.cb, &target.cr}) {
                // One missing plane is enough to stop the copy completely: the two planes that are
                // set must not be written either.
                if (unset >= 0) {
                    EXPECT_EQ(std::count(plane->begin(), plane->end(), kByteSentinel),
                              static_cast<std::ptrdiff_t>(plane->size()))
                        << Name(format) << " plane " << unset << " unset";
                }
            }
            if (unset < 0) {
                EXPECT_EQ(target.y, original.y) << Name(format);
                EXPECT_EQ(target.cb, original.cb) << Name(format);
                EXPECT_EQ(target.cr, original.cr) << Name(format);
            }
        }
    }
}

TEST_F(RendererTest, FourTwoZeroCopyOfSixteenRowsWritesSixteenLumaAndEightChromaRows) {
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    Planes planes = MakePlanes(Format::k420, 32, 16, 13);
    // The targets have twice the rows that the copy should fill. Writing 16 chroma rows instead of
    // 8 would therefore land in the lower half and be seen there instead of running past the
    // buffer.
    std::vector<uint8_t> yOut(32 * 32, kByteSentinel), cbOut(16 * 16, kByteSentinel),
        crOut(16 * 16, kByteSentinel);
    renderer.SetYPlane(yOut.data());
    renderer.SetCbPlane(cbOut.data());
    renderer.SetCrPlane(crOut.data());
    const std::vector<uint8_t> mask(2, 0);
    Draw8(renderer, Format::k420, planes, mask.data());
    EXPECT_TRUE(std::equal(planes.y.begin(), planes.y.end(), yOut.begin()));
    EXPECT_TRUE(std::all_of(yOut.begin() + 32 * 16, yOut.end(),
                            [](uint8_t v) { return v == kByteSentinel; }));
    EXPECT_TRUE(std::equal(planes.cb.begin(), planes.cb.end(), cbOut.begin()));
    EXPECT_TRUE(std::equal(planes.cr.begin(), planes.cr.end(), crOut.begin()));
    EXPECT_TRUE(std::all_of(cbOut.begin() + 16 * 8, cbOut.end(),
                            [](uint8_t v) { return v == kByteSentinel; }));
    EXPECT_TRUE(std::all_of(crOut.begin() + 16 * 8, crOut.end(),
                            [](uint8_t v) { return v == kByteSentinel; }));
}

TEST_F(RendererTest, WithoutAConverterEightBitDrawsRaiseAndTheRestStillWorks) {
    // Every converter constructor fails (its log line throws): the factory
    // returns no converter.
    logger.ThrowOn("conversion is", /*once=*/false);
    ImageDecoderRenderer renderer(&logger);
    renderer.SetFrameGeometry(1920, 1080, true);
    // With no converter to ask, the renderer answers 32, the largest of the alignments that the
    // converter variants report.
    EXPECT_EQ(renderer.GetRequiredAlignment(), 32);
    renderer.SetContrastEnhance(100);
    std::vector<uint32_t> out(256, kSentinel);
    renderer.SetFrameBuffer(out.data());
    const uint8_t mask = 0;
    for (Format format : kFormats) {
        Planes planes = MakePlanes(format, 16, 16, 1);
        const std::vector<uint8_t> luma = planes.y;
        try {
            Draw8(renderer, format, planes, &mask);
            ADD_FAILURE() << Name(format);
        } catch (const ImageDecoderException& exception) {
            EXPECT_STREQ(exception.what(), "StreamError");
        }
        // The converter is checked before the contrast step. This is the reverse of the quantized
        // draws, where an unsupported pair is refused only after the index plane was stretched.
        EXPECT_EQ(planes.y, luma) << "nothing is done before the refusal";
        EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), 256);
    }
    IndexPlanes planes = MakeIndexPlanes(Format::k420, 16, 16, 4, 4, 1);
    // Quantized draws take their colours from tables and need no converter, so the same renderer
    // still fills all 256 pixels.
    DrawQuantized(renderer, Format::k420, 4, 4, planes, &mask);
    EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), 0);
}

TEST_F(RendererTest, PartialMacroblocksAreNeitherReadNorWritten) {
    // A 40 x 24 rectangle: one row of two whole macroblocks is drawn; the
    // 8 columns and 8 rows beyond them stay as they were. The buffers are
    // exactly the rectangle's size, so a sanitizer catches any overrun.
    constexpr uint16_t kWidth = 40, kHeight = 24;
    auto outside = [](unsigned r, unsigned c) { return r >= 16 || c >= 32; };
    // 40 / 16 = 2 columns and 24 / 16 = 1 row, so the mask has two entries. Partial macroblocks
    // have none.
    const std::vector<uint8_t> mask(2, 0);
    for (Format format : kFormats) {
        for (int family = 0; family < 2; ++family) {
            ImageDecoderRenderer renderer(&logger);
            renderer.SetFrameGeometry(1920, 1080, true);
            renderer.SetContrastEnhance(100);
            renderer.SetClientPostprocessingEnabled(true);
            std::vector<uint32_t> out(kWidth * kHeight, kSentinel);
            renderer.SetFrameBuffer(out.data());
            std::vector<uint8_t> before, after;
            if (family == 0) {
                Planes planes = MakePlanes(format, kWidth, kHeight, 2);
                before = planes.y;
                Draw8(renderer, format, planes, mask.data());
                after = planes.y;
            } else {
                IndexPlanes planes = MakeIndexPlanes(format, kWidth, kHeight, 3, 3, 2);
                before = planes.y;
                DrawQuantized(renderer, format, 3, 3, planes, mask.data());
                after = planes.y;
            }
            for (unsigned r = 0; r < kHeight; ++r) {
                for (unsigned c = 0; c < kWidth; ++c) {
                    const size_t i = r * kWidth + c;
                    // Contrast is on, so comparing the luma outside shows that the stretching
                    // stops at whole macroblocks as well, not only the drawing.
                    if (outside(r, c)) {
                        EXPECT_EQ(out[i], kSentinel) << Name(format) << " " << r << "," << c;
                        EXPECT_EQ(after[i], before[i]) << Name(format) << " " << r << "," << c;
                    } else {
                        EXPECT_NE(out[i], kSentinel) << Name(format) << " " << r << "," << c;
                    }
                }
            }
        }
    }
}

TEST_F(RendererTest, FrameAddressedModeDrawsTheRectangleAtItsPlace) {
    ImageDecoderRenderer renderer(&logger);
    // With false the renderer treats the buffer as the whole 48 x 48 frame and places the
    // rectangle by its x and y. The other tests pass true, where the rectangle starts at the
    // buffer's first pixel.
    renderer.SetFrameGeometry(48, 48, false);
    std::vector<uint32_t> frame(48 * 48, kSentinel);
    renderer.SetFrameBuffer(frame.data());
    IndexPlanes planes = MakeIndexPlanes(Format::k444, 16, 16, 4, 3, 4);
    const uint32_t* table = GetQuantizedArgbTable(4, 3);
    const uint8_t mask = 0;
    // The rectangle goes to x = 16, y = 32, the middle of the bottom row of macroblocks. The two
    // coordinates differ, so swapping them would be noticed.
    renderer.DrawDataYCbCr444Quantized(4, 3, 16, 32, 16, 16, 16, 16, planes.y.data(),
                                       planes.c.data(), &mask);
    for (unsigned r = 0; r < 48; ++r) {
        for (unsigned c = 0; c < 48; ++c) {
            const bool inside = r >= 32 && c >= 16 && c < 32;
            // Outside the rectangle the unsigned subtractions can wrap, so i is used only when
            // inside is true. Frame position row 33, column 17 maps to plane index 1 * 16 + 1 =
            // 17.
            const size_t i = (r - 32) * 16 + (c - 16);
            EXPECT_EQ(frame[r * 48 + c],
                      inside ? table[(uint32_t{planes.y[i]} << 6) + planes.c[i]] : kSentinel)
                << r << "," << c;
        }
    }
}
