/*
 * Calls the exported C functions that create a renderer, draw 8-bit and quantized YCbCr planes and
 * change its settings. The fixture's two helpers choose the export for a chroma format and pass it
 * the handle in the renderer member, which a test may swap for null. An export answers with a
 * return code and with lines sent to the client's logger, so the tests compare the code, the
 * collected lines and the buffers. Settings stay on the renderer between draws, which matters
 * where one test makes several.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/image_decoder_renderer.h"
#include "tests/support/export_client.h"
#include "tests/support/recording_logger.h"

using quendix_test::ExportClient;
using Velmora::quendix::ImageDecoderRenderer;

namespace {

// The top byte is 0x12, whereas drawn pixels carry an alpha of 0xFF, so a pixel that still holds
// this value was not written.
constexpr uint32_t kSentinel = 0x12345678u;

enum class Format { k420, k422, k444 };

// The result is also pasted into the export names of the expected log lines, so it has to be the
// bare digits used there.
const char* Name(Format format) {
    return format == Format::k420 ? "420" : format == Format::k422 ? "422" : "444";
}

class RendererExportsTest : public ::testing::Test {
protected:
    // The members are constructed before SetUp runs, so clearing here drops lines logged while the
    // client was set up, and a test can expect an empty log after its own calls.
    void SetUp() override { client.ClearLines(); }

    // Draws at position 0, 0 of a 1920 x 1080 frame, though the callers' output buffers hold just
    // width * height pixels. The one stride serves luma and chroma. The luma indices are writable
    // because a draw with contrast on changes them in place.
    int32_t DrawQuantized(Format format, uint8_t yBits, uint8_t cBits, uint32_t* out,
                          uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
                          const uint16_t* cIndex, const uint8_t* mask) {
        // The three exports share one signature, so the format only has to select a function
        // pointer.
        auto draw = format == Format::k420   ? csharp_YCbCrRenderer_drawDataYCBCR420Quantized
                    : format == Format::k422 ? csharp_YCbCrRenderer_drawDataYCBCR422Quantized
                                             : csharp_YCbCrRenderer_drawDataYCBCR444Quantized;
        return draw(renderer, client.logger, out, 1920, 1080, yBits, cBits, 0, 0, width, height,
                    stride, yIndex, cIndex, mask);
    }

    // The 8-bit counterpart of DrawQuantized: Cb and Cr come as separate planes and there are no
    // index widths to pass.
    int32_t Draw8(Format format, uint32_t* out, uint16_t width, uint16_t height, int32_t stride,
                  uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* mask) {
        auto draw = format == Format::k420   ? csharp_YCbCrRenderer_drawDataYCBCR420
                    : format == Format::k422 ? csharp_YCbCrRenderer_drawDataYCBCR422
                                             : csharp_YCbCrRenderer_drawDataYCBCR444;
        return draw(renderer, client.logger, out, 1920, 1080, 0, 0, width, height, stride, y, cb,
                    cr, mask);
    }

    // Must be declared before renderer, whose initializer reads it; members are initialized in the
    // order of declaration.
    ExportClient client{quendix_test::ClientObjects::DrawingOnly()};
    // The renderer that the draws go to.
    QuendixRenderer* renderer = client.renderer;
};

}  // namespace

TEST(RendererExportsCreateTest, CreationLogsTheConverterAndNullDeleteDoesNothing) {
    ExportClient client;
    client.ClearLines();
    // This logger reports to the client's callback, so what the new renderer logs through it shows
    // up in client.Lines().
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(client.Callbacks().Log());
    QuendixRenderer* renderer = csharp_NativeImageDecodingHelper_createRCRenderer(logger);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(client.Lines().size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the line is left open.
    EXPECT_EQ(client.Lines()[0].rfind("YCbCr420 to ARGB conversion is ", 0), 0u)
        << client.Lines()[0];
    // The renderer goes first because it was given the logger, which should outlive it.
    csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
    csharp_NativeImageDecodingHelper_deleteRCRenderer(nullptr);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_EQ(client.Lines().size(), 1u);
}

// The client's one stride gives the luma row length and the chroma row
// length as half of it (rounded toward zero) in 4:2:0 and 4:2:2, or the same
// in 4:4:4, from the width up to 65,535. Each draw through the export must
// equal a direct draw with the expected strides, masked macroblock included.
TEST_F(RendererExportsTest, StrideRules) {
    // The stride that the client passes, and the luma and chroma strides that the export is
    // expected to derive from it. For example, 641 in 4:2:0 gives 641 and 320.
    struct Case {
        Format format;
        int32_t stride;
        size_t yStride, cStride;
    };
    const Case cases[] = {
        {Format::k420, 1280, 1280, 640},     {Format::k422, 1280, 1280, 640},
        {Format::k444, 1280, 1280, 1280},    {Format::k420, 641, 641, 320},
        {Format::k422, 641, 641, 320},       {Format::k420, 32, 32, 16},
        {Format::k420, 65535, 65535, 32767}, {Format::k444, 65535, 65535, 65535},
    };
    constexpr uint16_t kWidth = 32, kHeight = 16;
    // Two macroblocks side by side, the left one drawn and the right one masked.
    const std::vector<uint8_t> mask = {0, 1};
    quendix_test::RecordingLogger directLogger;
    ImageDecoderRenderer direct(&directLogger);
    // The same frame size that the helpers pass to the exports; the frame buffer is set anew for
    // each draw below.
    direct.SetFrameGeometry(1920, 1080, true);
    std::mt19937 random(1);
    for (const Case& c : cases) {
        const unsigned chromaWidth = c.format == Format::k444 ? kWidth : kWidth / 2;
        const unsigned chromaRows = c.format == Format::k420 ? kHeight / 2 : kHeight;
        // The last row ends at the width instead of being padded to the stride: for 1280 that is
        // 1280 * 15 + 32 = 19232 samples. Reading a full stride there would leave the buffer.
        const size_t lumaSize = c.yStride * (kHeight - 1) + kWidth;
        const size_t chromaSize = c.cStride * (chromaRows - 1) + chromaWidth;
        for (int quantized = 0; quantized < 2; ++quantized) {
            std::vector<uint8_t> y(lumaSize), cb(chromaSize), cr(chromaSize);
            std::vector<uint16_t> cIndex(chromaSize);
            for (auto& v : y) {
                // Quantized values are kept within the widths (2, 3) used below: 0 to 3 for luma
                // and 0 to 63 for the two 3-bit chroma indices together.
                v = static_cast<uint8_t>(random() & (quantized ? 3 : 255));
            }
            for (size_t i = 0; i < chromaSize; ++i) {
                cb[i] = static_cast<uint8_t>(random());
                cr[i] = static_cast<uint8_t>(random());
                cIndex[i] = static_cast<uint16_t>(random() & 63);
            }
            // Each draw gets its own luma plane, since the parameter is writable and a change made
            // by the first draw must not reach the second.
            std::vector<uint8_t> yDirect = y;
            // Both outputs start with the sentinel, so pixels that neither draw touches compare
            // equal.
            std::vector<uint32_t> out(kWidth * kHeight, kSentinel), expected = out;
            direct.SetFrameBuffer(expected.data());
            int32_t result;
            if (quantized) {
                result = DrawQuantized(c.format, 2, 3, out.data(), kWidth, kHeight, c.stride,
                                       y.data(), cIndex.data(), mask.data());
                auto draw =
                    c.format == Format::k420   ? &ImageDecoderRenderer::DrawDataYCbCr420Quantized
                    : c.format == Format::k422 ? &ImageDecoderRenderer::DrawDataYCbCr422Quantized
                                               : &ImageDecoderRenderer::DrawDataYCbCr444Quantized;
                (direct.*draw)(2, 3, 0, 0, kWidth, kHeight, c.yStride, c.cStride, yDirect.data(),
                               cIndex.data(), mask.data());
            } else {
                result = Draw8(c.format, out.data(), kWidth, kHeight, c.stride, y.data(), cb.data(),
                               cr.data(), mask.data());
                auto draw = c.format == Format::k420   ? &ImageDecoderRenderer::DrawDataYCbCr420
                            : c.format == Format::k422 ? &ImageDecoderRenderer::DrawDataYCbCr422
                                                       : &ImageDecoderRenderer::DrawDataYCbCr444;
                (direct.*draw)(0, 0, kWidth, kHeight, c.yStride, c.cStride, yDirect.data(),
                               cb.data(), cr.data(), mask.data());
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out, expected) << Name(c.format) << " stride " << c.stride
                                     << (quantized ? " quantized" : " 8-bit");
            // Pixel 16 is the first of the masked macroblock. The comparison above would also pass
            // if both draws had painted it, so it is checked on its own.
            EXPECT_EQ(out[16], kSentinel) << "masked macroblock";
        }
    }
    EXPECT_TRUE(client.Lines().empty());
}

// Taking the low 16 bits of a negative stride or of one of 65,536 or more
// gives luma and chroma strides that disagree (65,568: 32 and 32,784), and a
// stride below the width overlaps the rows; with contrast on, the draw would
// also rewrite the luma plane there. Such strides are refused with -1 and one
// line before anything is read or written. The planes are sized for the
// width, so any read through a refused stride is a sanitizer report.
TEST_F(RendererExportsTest, StridesOutsideTheWidthToSixteenBitsAreRefused) {
    constexpr uint16_t kWidth = 32, kHeight = 16;
    csharp_YCbCrRenderer_setContrastEnhance(renderer, 100);
    const uint8_t mask[2] = {0, 0};
    for (Format format : {Format::k420, Format::k422, Format::k444}) {
        // The values sit at the edges and where 16 bits would mislead: 31 is one below the width,
        // and the low 16 bits of -1 and INT32_MAX are 65535 and those of 65600 are 64, all of
        // which would look like valid strides.
        for (int32_t stride : {-1, -32, INT32_MIN, 0, 31, 65536, 65536 + 32, 65600, INT32_MAX}) {
            for (int quantized = 0; quantized < 2; ++quantized) {
                client.ClearLines();
                // Chroma has the full luma size, as 4:4:4 needs, so the same buffers do for the
                // subsampled formats.
                std::vector<uint8_t> y(kWidth * kHeight, 3), chroma(kWidth * kHeight, 1);
                std::vector<uint16_t> cIndex(kWidth * kHeight, 1);
                std::vector<uint32_t> out(kWidth * kHeight, kSentinel);
                const int32_t result =
                    quantized ? DrawQuantized(format, 2, 3, out.data(), kWidth, kHeight, stride,
                                              y.data(), cIndex.data(), mask)
                              : Draw8(format, out.data(), kWidth, kHeight, stride, y.data(),
                                      chroma.data(), chroma.data(), mask);
                const std::string what = std::string(Name(format)) + " stride " +
                                         std::to_string(stride) +
                                         (quantized ? " quantized" : " 8-bit");
                EXPECT_EQ(result, -1) << what;
                // Comparing the whole vector checks the number of lines as well as the text. The
                // lower bound of 32 in the message is the width of the rectangle.
                EXPECT_EQ(client.Lines(),
                          std::vector<std::string>{
                              std::string("Error occured in "
                                          "csharp_YCbCrRenderer_drawDataYCBCR") +
                              Name(format) + (quantized ? "Quantized" : "") + " stride " +
                              std::to_string(stride) + " outside 32 to 65535\n"})
                    << what;
                EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), kWidth * kHeight) << what;
                EXPECT_EQ(std::count(y.begin(), y.end(), 3), kWidth * kHeight) << what;
            }
        }
    }
}

// A null renderer: the draws return -1 and the setters do nothing, without a
// line and without touching the client's buffers.
TEST_F(RendererExportsTest, NullRendererDrawsNothingAndSetsNothing) {
    std::vector<uint8_t> y(256, 1), chroma(256, 0);
    std::vector<uint16_t> cIndex(256, 0);
    std::vector<uint32_t> out(256, kSentinel);
    const uint8_t mask = 0;
    // The draw helpers read the member, so it is set to null for these calls and put back
    // afterwards.
    QuendixRenderer* const kept = renderer;
    renderer = nullptr;
    for (Format format : {Format::k420, Format::k422, Format::k444}) {
        EXPECT_EQ(
            Draw8(format, out.data(), 16, 16, 16, y.data(), chroma.data(), chroma.data(), &mask),
            -1);
        EXPECT_EQ(
            DrawQuantized(format, 2, 3, out.data(), 16, 16, 16, y.data(), cIndex.data(), &mask),
            -1);
    }
    // The setters return nothing, so for them the test shows that the calls come back and, further
    // down, that nothing was logged.
    for (auto setContrast :
         {csharp_YCbCrRenderer_setContrastEnhance, csharp_ImageDecoderICT_setContrastEnhance,
          csharp_ImageDecoderLBE_setContrastEnhance}) {
        setContrast(nullptr, 50);
    }
    for (auto setPostprocessing : {csharp_YCbCrRenderer_setClientPostprocessingEnabled,
                                   csharp_ImageDecoderICT_setClientPostprocessingEnabled,
                                   csharp_ImageDecoderLBE_setClientPostprocessingEnabled}) {
        setPostprocessing(nullptr, true);
    }
    renderer = kept;
    EXPECT_TRUE(client.Lines().empty());
    EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), 256);
    EXPECT_EQ(y, std::vector<uint8_t>(256, 1));
}

TEST_F(RendererExportsTest, UnsupportedPairGivesMinusOneAndOneExactLine) {
    struct Case {
        uint8_t yBits, cBits;
        const char* message;
    };
    // The luma width 7 is in no supported pair. Widths 5 and 3 both occur in supported pairs but
    // not together, and the message then names the chroma width.
    const Case cases[] = {
        {7, 4, "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized"},
        {5, 3, "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized"},
    };
    for (Format format : {Format::k420, Format::k422, Format::k444}) {
        for (const Case& c : cases) {
            client.ClearLines();
            std::vector<uint32_t> out(256, kSentinel);
            std::vector<uint8_t> yIndex(256, 1);
            std::vector<uint16_t> cIndex(256, 0);
            const uint8_t mask = 0;
            EXPECT_EQ(DrawQuantized(format, c.yBits, c.cBits, out.data(), 16, 16, 16, yIndex.data(),
                                    cIndex.data(), &mask),
                      -1);
            // An assertion that ends the test, because the next check indexes the first line.
            ASSERT_EQ(client.Lines().size(), 1u);
            // The line carries the export's name and the exception's own message, and the caller
            // sees only -1, so the exception does not cross the C interface.
            EXPECT_EQ(client.Lines()[0], std::string("ImageDecoderException occured in "
                                                     "csharp_YCbCrRenderer_drawDataYCBCR") +
                                             Name(format) + "Quantized " + c.message + "\n");
            // The pair must be rejected before any pixel is written.
            EXPECT_EQ(std::count(out.begin(), out.end(), kSentinel), 256);
        }
    }
}

// The setters of the three families are the same calls on the renderer
// handle they are given.
TEST_F(RendererExportsTest, SettersOfEveryFamilyActOnTheRenderer) {
    // One setter pair per export family; the name only labels failures.
    struct Family {
        const char* name;
        void (*setContrast)(QuendixRenderer*, int32_t);
        void (*setPostprocessing)(QuendixRenderer*, bool);
    };
    const Family families[] = {
        {"YCbCrRenderer", csharp_YCbCrRenderer_setContrastEnhance,
         csharp_YCbCrRenderer_setClientPostprocessingEnabled},
        {"ImageDecoderICT", csharp_ImageDecoderICT_setContrastEnhance,
         csharp_ImageDecoderICT_setClientPostprocessingEnabled},
        {"ImageDecoderLBE", csharp_ImageDecoderLBE_setContrastEnhance,
         csharp_ImageDecoderLBE_setClientPostprocessingEnabled},
    };
    const uint8_t mask = 0;
    // Makes the contrast setting visible: draws a plane that repeats 0, 1, 2, 3 and returns its
    // first four indices as the draw left them. The colours are ignored. The planes are new on
    // each call, so an earlier stretch does not carry over.
    auto stretchedIndices = [&] {
        std::vector<uint8_t> yIndex(256);
        for (unsigned i = 0; i < 256; ++i) {
            yIndex[i] = static_cast<uint8_t>(i & 3);
        }
        std::vector<uint16_t> cIndex(256, 0);
        std::vector<uint32_t> out(256);
        DrawQuantized(Format::k444, 2, 3, out.data(), 16, 16, 16, yIndex.data(), cIndex.data(),
                      &mask);
        return std::vector<uint8_t>(yIndex.begin(), yIndex.begin() + 4);
    };
    // Makes the post-processing setting visible. With luma 128 and both chroma samples 0, the
    // usual full-range equations put green above 255 and red and blue below 0, so the plain result
    // clamps to pure green.
    auto greenPixel = [&] {
        std::vector<uint8_t> y(256, 128), chroma(256, 0);
        std::vector<uint32_t> out(256);
        Draw8(Format::k444, out.data(), 16, 16, 16, y.data(), chroma.data(), chroma.data(), &mask);
        return out[0];
    };
    // Full contrast pushes the lower two of the four indices to 0 and the upper two to 3.
    const std::vector<uint8_t> identity = {0, 1, 2, 3}, stretched = {0, 0, 3, 3};
    for (const Family& family : families) {
        family.setContrast(renderer, 100);
        EXPECT_EQ(stretchedIndices(), stretched) << family.name;
        // Both values lie outside 0 to 100 and must leave the earlier 100 in force; if -1 were
        // taken as 0, the indices would come back unchanged.
        family.setContrast(renderer, 101);
        family.setContrast(renderer, -1);
        EXPECT_EQ(stretchedIndices(), stretched) << family.name << ": out of range ignored";
        // Going back to 0 also prepares the next family: all three act on the same renderer, and a
        // leftover 100 would hide a setter that does nothing.
        family.setContrast(renderer, 0);
        EXPECT_EQ(stretchedIndices(), identity) << family.name;

        // Contrast is 0 again by now, so the difference between the two pixels comes from this
        // flag alone.
        family.setPostprocessing(renderer, true);
        EXPECT_EQ(greenPixel(), 0xFF00DB00u) << family.name;
        family.setPostprocessing(renderer, false);
        EXPECT_EQ(greenPixel(), 0xFF00FF00u) << family.name;
    }
    // The ignored contrast values leave no line in the log either.
    EXPECT_TRUE(client.Lines().empty());
}
