/*
 * Draws decoded update rectangles as ARGB pixels into the frame buffer or, for 8-bit planes with
 * no frame buffer set, as plain copies into three caller-supplied planes. The 8-bit entry points
 * meet in one routine that treats the whole rectangle as a single stripe: contrast on the luma in
 * place, colour conversion, then optional postprocessing. The quantized entry points apply the
 * same contrast step and then draw through a table chosen by the two index widths. The row
 * variants do this for a range of macroblock rows, so an update can be drawn in parts. Geometry,
 * targets and contrast level are shared state that must be set before a draw and left alone while
 * one runs. The loops here handle whole 16 x 16 macroblocks and pass over those whose skipMask
 * byte is non-zero.
 */
#include "quendix2/image_decoder_renderer.h"

#include <cstring>
#include <new>
#include <utility>

#include "quendix2/client_postprocessing_factory.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/quantized_argb_tables.h"
#include "quendix2/quantized_to_argb32_factory.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_factory.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"

namespace Velmora {
namespace quendix {

namespace {

// Must stay a power of two: heights are rounded down to whole macroblocks with & ~(kMacroblockSize
// - 1), so 50 rows become 48.
constexpr unsigned kMacroblockSize = 16;

// Reported when no converter could be built: a power of two that satisfies
// every converter variant, so planes allocated with it are never misplaced.
constexpr uint16_t kAlignmentWithoutConverter = 32;

// The contrast table of depth bits at level: (cut, max - cut) is stretched
// onto (0, max) with 2^bits, not max, in the numerator; cut 0 is the identity.
void BuildContrastTable(uint8_t* table, unsigned bits, int32_t level) {
    const int32_t count = 1 << bits;
    const int32_t max = count - 1;
    // The level is on the 8-bit scale and is shifted down to the depth: level 100 cuts 100 of 255
    // at 8 bits, 25 of 63 at 6 bits and 1 of 3 at 2 bits.
    const int32_t cut = level >> (8 - bits);
    for (int32_t i = 0; i <= max; ++i) {
        int32_t value;
        if (i <= cut) {
            value = 0;
        } else if (i >= max - cut) {
            value = max;
        } else {
            // Reached only for cut < i < max - cut, where the divisor is positive. With 8 bits and
            // level 20, i = 100 gives 256 * 80 / 215 = 95. The numerator 2^bits is what makes cut
            // 0 the identity: (max + 1) * i / max truncates to i for every i below max.
            value = (count * (i - cut)) / (max - 2 * cut);
        }
        table[i] = static_cast<uint8_t>(value);
    }
}

// The macroblock rows [rowBegin, rowEnd) of an update, clipped to its whole
// rows: the first pixel row, the number of pixel rows and the stripe's part
// of the skipMask. False when nothing is left to draw.
struct Stripe {
    // Counted in luma rows from the top of the update, not of the frame.
    size_t firstRow;
    uint16_t rows;
    const uint8_t* mask;
};

// Precondition: skipMask holds width / 16 bytes per macroblock row, starting at row 0 of the
// update. The stripe is left unset when the result is false, so callers must return at once.
bool ClipStripe(uint16_t width, uint16_t height, const uint8_t* skipMask, uint32_t rowBegin,
                uint32_t rowEnd, Stripe& stripe) {
    const unsigned wholeRows = height / kMacroblockSize;
    // A rowEnd past the update is cut back, not refused: with height 50 there are 3 whole rows, so
    // the range [1, 5) becomes [1, 3), which gives firstRow 16 and 32 rows.
    rowEnd = rowEnd < wholeRows ? rowEnd : wholeRows;
    if (rowBegin >= rowEnd) {
        return false;
    }
    stripe.firstRow = static_cast<size_t>(rowBegin) * kMacroblockSize;
    // The cast loses nothing, because the clipped range never covers more rows than the 16-bit
    // height.
    stripe.rows = static_cast<uint16_t>((rowEnd - rowBegin) * kMacroblockSize);
    // A partial macroblock column at the right has no mask byte: width 70 advances the mask by 4
    // bytes per macroblock row.
    stripe.mask = skipMask + static_cast<size_t>(width / kMacroblockSize) * rowBegin;
    return true;
}

}  // namespace

ImageDecoderRenderer::ImageDecoderRenderer(ILogger* logger)
    : ImageDecoderRenderer(logger, YCbCr4xxToArgb32::CreateYCbCr4xxToArgb32(logger, true)) {}

// An empty converter is accepted, unlike the other two helpers: plane copies and quantized draws
// work without it, GetRequiredAlignment has a fallback, and DrawData8Bit raises only when it must
// produce pixels.
ImageDecoderRenderer::ImageDecoderRenderer(
    ILogger* /*logger*/, std::shared_ptr<YCbCr4xxToArgb32::IYCbCr4xxToArgb32> converter)
    : converter(std::move(converter)),
      postprocessing(CreateClientPostprocessing(true)),
      quantizedToArgb32(CreateQuantizedToArgb32(true)) {
    // These variants hold no state, so only an exhausted heap leaves their
    // factories empty.
    if (!postprocessing || !quantizedToArgb32) {
        throw std::bad_alloc();
    }
    // Level 0 turns the contrast step off in every depth, because 0 shifted by any amount is still
    // 0 in ApplyContrastEnhance.
    SetContrastEnhance(0);
    // If the one-time set-up raises, the converter is released with the
    // half-built object.
    EnsureQuantizedArgbTables();
}

ImageDecoderRenderer::~ImageDecoderRenderer() = default;

// With newRectLocal the targets are addressed as buffers holding just the update, one row being
// the update's width. Otherwise they are frame-sized, one row is newFrameWidth, and the update
// lands at its (x, y).
void ImageDecoderRenderer::SetFrameGeometry(uint16_t newFrameWidth, uint16_t newFrameHeight,
                                            bool newRectLocal) {
    frameWidth = newFrameWidth;
    frameHeight = newFrameHeight;
    rectLocal = newRectLocal;
}

// Only the pointer is kept, so the buffer must outlive the draws that use it. Null selects the
// plane outputs for 8-bit draws and leaves quantized draws without any output.
void ImageDecoderRenderer::SetFrameBuffer(uint32_t* newFrameBuffer) {
    frameBuffer = newFrameBuffer;
}

// The three plane targets are used only while the frame buffer is null, and only when all three
// are set; with one missing, an 8-bit draw writes nothing.
void ImageDecoderRenderer::SetYPlane(uint8_t* newYOut) {
    yOut = newYOut;
}

void ImageDecoderRenderer::SetCbPlane(uint8_t* newCbOut) {
    cbOut = newCbOut;
}

void ImageDecoderRenderer::SetCrPlane(uint8_t* newCrOut) {
    crOut = newCrOut;
}

void ImageDecoderRenderer::SetClientPostprocessingEnabled(bool enabled) {
    clientPostprocessingEnabled = enabled;
}

void ImageDecoderRenderer::SetContrastEnhance(int32_t level) {
    // A level outside 0 to 100 is ignored and the previous one stays in force. The upper bound
    // keeps the divisor max - 2 * cut positive in every depth: at 3 bits level 100 gives 7 - 2 * 3
    // = 1, while level 128 would give 7 - 2 * 4 = -1.
    if (level == contrastLevel || level < 0 || level > 100) {
        return;
    }
    contrastLevel = level;
    // The tables are rewritten in place and read by the draws without a lock, so the level must
    // not change while a stripe is being drawn on another thread.
    BuildContrastTable(contrastTable8, 8, level);
    BuildContrastTable(contrastTable6, 6, level);
    BuildContrastTable(contrastTable5, 5, level);
    BuildContrastTable(contrastTable4, 4, level);
    BuildContrastTable(contrastTable3, 3, level);
    BuildContrastTable(contrastTable2, 2, level);
}

uint16_t ImageDecoderRenderer::GetRequiredAlignment() const {
    // Whoever allocates planes for the 8-bit draws needs an answer even when there is no
    // converter, hence the fallback instead of an error.
    return converter ? converter->GetRequiredAlignment() : kAlignmentWithoutConverter;
}

// Callers rule out a null frame buffer first. The offset counts pixels, not bytes: in a frame 1920
// wide, (32, 16) is 16 * 1920 + 32 = 30752. Widening y first keeps the product in size_t.
uint32_t* ImageDecoderRenderer::OutputOrigin(uint16_t x, uint16_t y) const {
    if (rectLocal) {
        return frameBuffer;
    }
    return frameBuffer + (static_cast<size_t>(y) * frameWidth + x);
}

// Counted in pixels for the frame buffer and in samples for the luma plane target; CopyPlanes
// derives the chroma stride from it.
size_t ImageDecoderRenderer::OutputStride(uint16_t width) const {
    return rectLocal ? width : frameWidth;
}

// yPlane is not const because drawing to a frame buffer stretches its contrast in place. Drawing
// the same plane again would stretch it a second time.
void ImageDecoderRenderer::DrawDataYCbCr420(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                            size_t yStride, size_t cStride, uint8_t* yPlane,
                                            const uint8_t* cbPlane, const uint8_t* crPlane,
                                            const uint8_t* skipMask) {
    DrawData8Bit(kChroma420, x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                 skipMask);
}

void ImageDecoderRenderer::DrawDataYCbCr422(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                            size_t yStride, size_t cStride, uint8_t* yPlane,
                                            const uint8_t* cbPlane, const uint8_t* crPlane,
                                            const uint8_t* skipMask) {
    DrawData8Bit(kChroma422, x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                 skipMask);
}

void ImageDecoderRenderer::DrawDataYCbCr444(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                            size_t yStride, size_t cStride, uint8_t* yPlane,
                                            const uint8_t* cbPlane, const uint8_t* crPlane,
                                            const uint8_t* skipMask) {
    DrawData8Bit(kChroma444, x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                 skipMask);
}

void ImageDecoderRenderer::DrawData8Bit(const ChromaFormat& format, uint16_t x, uint16_t y,
                                        uint16_t width, uint16_t height, size_t yStride,
                                        size_t cStride, uint8_t* yPlane, const uint8_t* cbPlane,
                                        const uint8_t* crPlane, const uint8_t* skipMask) {
    // Tested before the converter, so plane output works without one. These copies carry the
    // decoded samples as they are, with neither contrast nor postprocessing.
    if (frameBuffer == nullptr) {
        if (yOut != nullptr && cbOut != nullptr && crOut != nullptr) {
            CopyPlanes(format, x, y, width, height, 0, yStride, cStride, yPlane, cbPlane, crPlane,
                       skipMask);
        }
        return;
    }
    if (!converter) {
        // Raised before any sample or pixel has been changed.
        throw ImageDecoderException("StreamError");
    }
    DrawData8BitRows(format, x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                     skipMask, 0, height / kMacroblockSize);
}

// Tells a caller whether DrawData8BitRows may run for several stripes at the same time. An empty
// converter fails both casts and so gives false when a frame buffer is set.
bool ImageDecoderRenderer::CanDraw8BitRowsAtOnce() const {
    if (frameBuffer == nullptr) {
        return true;  // plain copies, or nothing
    }
    // The vector converters keep nothing between calls; the plain one
    // converts through row buffers of its own.
    return dynamic_cast<YCbCr4xxToArgb32::YCbCr4xxToArgb32Sse2*>(converter.get()) != nullptr ||
           dynamic_cast<YCbCr4xxToArgb32::YCbCr4xxToArgb32Avx2*>(converter.get()) != nullptr;
}

// Plane pointers and skipMask are those of the whole update; the stripe's offsets are added here.
// With a frame buffer set, the converter must exist, as it is not tested again. Row ranges of one
// update must not overlap, or the shared rows would get the contrast step twice.
void ImageDecoderRenderer::DrawData8BitRows(const ChromaFormat& format, uint16_t x, uint16_t y,
                                            uint16_t width, uint16_t height, size_t yStride,
                                            size_t cStride, uint8_t* yPlane, const uint8_t* cbPlane,
                                            const uint8_t* crPlane, const uint8_t* skipMask,
                                            uint32_t rowBegin, uint32_t rowEnd) const {
    Stripe stripe;
    if (!ClipStripe(width, height, skipMask, rowBegin, rowEnd, stripe)) {
        return;
    }
    const size_t firstRow = stripe.firstRow;
    const uint16_t rows = stripe.rows;
    const uint8_t* mask = stripe.mask;
    uint8_t* luma = yPlane + firstRow * yStride;
    // firstRow is a multiple of 16, so the division is exact: in 4:2:0, luma row 32 is chroma row
    // 16.
    const size_t chromaOffset = (firstRow / format.divY) * cStride;
    const uint8_t* cb = cbPlane + chromaOffset;
    const uint8_t* cr = crPlane + chromaOffset;
    if (frameBuffer == nullptr) {
        if (yOut != nullptr && cbOut != nullptr && crOut != nullptr) {
            // The sources and the mask already point at the stripe, so firstRow is passed only to
            // move the targets down by the same amount.
            CopyPlanes(format, x, y, width, rows, firstRow, yStride, cStride, luma, cb, cr, mask);
        }
        return;
    }
    // Every step walks whole macroblocks only; partial ones at the right and
    // bottom edges are not drawn.
    ApplyContrastEnhance(width, rows, yStride, luma, 8, mask);
    // From here on the luma holds the stretched values, which both the converter and the
    // postprocessing read; the contrast step therefore has to stay ahead of them.
    const size_t outStride = OutputStride(width);
    uint32_t* origin = OutputOrigin(x, y) + firstRow * outStride;
    switch (format.layout) {
        case ChromaFormat::Layout::Yuv420:
            converter->Convert420(origin, luma, cb, cr, width, rows, outStride, yStride, cStride,
                                  mask);
            break;
        case ChromaFormat::Layout::Yuv422:
            converter->Convert422(origin, luma, cb, cr, width, rows, outStride, yStride, cStride,
                                  mask);
            break;
        default:
            converter->Convert444(origin, luma, cb, cr, width, rows, outStride, yStride, cStride,
                                  mask);
            break;
    }
    // Comes last because it works on the pixels that the conversion has just written, next to the
    // luma they came from.
    ApplyClientPostprocessing(origin, width, rows, yStride, luma, mask);
}

// height counts the rows of the stripe, while firstRow is its distance from the top of the update
// and applies to the targets alone.
void ImageDecoderRenderer::CopyPlanes(const ChromaFormat& format, uint16_t x, uint16_t y,
                                      uint16_t width, uint16_t height, size_t firstRow,
                                      size_t yStride, size_t cStride, const uint8_t* yPlane,
                                      const uint8_t* cbPlane, const uint8_t* crPlane,
                                      const uint8_t* skipMask) const {
    const size_t lumaOutStride = OutputStride(width);
    const size_t chromaOutStride = lumaOutStride / format.divX;
    uint8_t* lumaTarget = yOut;
    uint8_t* cbTarget = cbOut;
    uint8_t* crTarget = crOut;
    if (!rectLocal) {
        // Frame-sized planes: the rectangle goes to its place, the chroma
        // origin following (x, y) by the format's subsampling.
        lumaTarget += static_cast<size_t>(y) * lumaOutStride + x;
        // y is divided before it is multiplied, so the offset always starts on a whole chroma row.
        // In 4:2:0 with a frame width of 1920, (32, 16) gives 8 * 960 + 16 = 7696.
        const size_t chromaOffset =
            static_cast<size_t>(y / format.divY) * chromaOutStride + x / format.divX;
        cbTarget += chromaOffset;
        crTarget += chromaOffset;
    }
    // Needed in both layouts: a rectangle-local target also starts at the update's first row, not
    // the stripe's.
    lumaTarget += firstRow * lumaOutStride;
    cbTarget += (firstRow / format.divY) * chromaOutStride;
    crTarget += (firstRow / format.divY) * chromaOutStride;
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; ++r) {
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        const uint8_t* source = yPlane + r * yStride;
        uint8_t* target = lumaTarget + r * lumaOutStride;
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            // The target keeps its earlier contents under a skipped macroblock.
            if (mask[k] == 0) {
                std::memcpy(target + k * kMacroblockSize, source + k * kMacroblockSize,
                            kMacroblockSize);
            }
        }
    }
    // A macroblock's chroma row is 8 or 16 samples wide depending on the format, one byte each.
    const unsigned chromaBytes = format.macroblockWidth;
    const unsigned chromaRows = rows / format.divY;
    for (unsigned cr = 0; cr < chromaRows; ++cr) {
        // The mask is laid out by luma macroblocks, so a chroma row is mapped back to its luma row
        // first. Chroma row 9 is luma row 18 in 4:2:0, hence mask row 1, but luma row 9 in 4:4:4,
        // hence mask row 0.
        const unsigned lumaRow = cr * format.divY;
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (lumaRow / kMacroblockSize);
        const size_t sourceOffset = cr * cStride;
        const size_t targetOffset = cr * chromaOutStride;
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            if (mask[k] == 0) {
                const size_t column = static_cast<size_t>(k) * chromaBytes;
                std::memcpy(cbTarget + targetOffset + column, cbPlane + sourceOffset + column,
                            chromaBytes);
                std::memcpy(crTarget + targetOffset + column, crPlane + sourceOffset + column,
                            chromaBytes);
            }
        }
    }
}

// Replaces the samples of each macroblock that is not skipped by their table entries, in place. It
// is not repeatable: a second pass would stretch the stretched values again.
void ImageDecoderRenderer::ApplyContrastEnhance(uint16_t width, uint16_t height, size_t stride,
                                                uint8_t* plane, uint8_t bits,
                                                const uint8_t* skipMask) const {
    const uint8_t* table;
    switch (bits) {
        case 8:
            table = contrastTable8;
            break;
        case 6:
            table = contrastTable6;
            break;
        case 5:
            table = contrastTable5;
            break;
        case 4:
            table = contrastTable4;
            break;
        case 3:
            table = contrastTable3;
            break;
        case 2:
            table = contrastTable2;
            break;
        default:
            // A depth that has no contrast table leaves the plane unchanged and is not an error
            // here.
            return;
    }
    // The same level can be active in one depth and without effect in another: level 20 gives a
    // cut of 1 at 4 bits but 0 at 2 bits.
    if ((contrastLevel >> (8 - bits)) == 0) {
        return;  // the identity
    }
    // Client index planes may hold values wider than the depth; masking keeps
    // the lookup inside the table.
    const uint8_t valueMask = static_cast<uint8_t>((1u << bits) - 1);
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; ++r) {
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        uint8_t* row = plane + r * stride;
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            if (mask[k] != 0) {
                continue;
            }
            uint8_t* samples = row + k * kMacroblockSize;
            for (unsigned i = 0; i < kMacroblockSize; ++i) {
                samples[i] = table[samples[i] & valueMask];
            }
        }
    }
}

// origin, yPlane and skipMask must already point at the stripe's first row, since rows are counted
// from 0 here.
void ImageDecoderRenderer::ApplyClientPostprocessing(uint32_t* origin, uint16_t width,
                                                     uint16_t height, size_t yStride,
                                                     const uint8_t* yPlane,
                                                     const uint8_t* skipMask) const {
    if (!clientPostprocessingEnabled) {
        return;
    }
    const size_t outStride = OutputStride(width);
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; ++r) {
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        // One call per pixel row; the 16 rows of a macroblock row get the same mask bytes.
        postprocessing->PostprocessRow(origin + r * outStride, yPlane + r * yStride, mask,
                                       macroblockColumns);
    }
}

// yIndex is changed in place by the contrast step, like the 8-bit luma. The two widths describe
// the index planes and must be the ones they were decoded with.
void ImageDecoderRenderer::DrawDataYCbCr420Quantized(uint8_t uiYValueSizeBits,
                                                     uint8_t uiCValueSizeBits, uint16_t x,
                                                     uint16_t y, uint16_t width, uint16_t height,
                                                     size_t yStride, size_t cStride,
                                                     uint8_t* yIndex, const uint16_t* cIndex,
                                                     const uint8_t* skipMask) {
    DrawDataQuantized(kChroma420, uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, yStride,
                      cStride, yIndex, cIndex, skipMask);
}

void ImageDecoderRenderer::DrawDataYCbCr422Quantized(uint8_t uiYValueSizeBits,
                                                     uint8_t uiCValueSizeBits, uint16_t x,
                                                     uint16_t y, uint16_t width, uint16_t height,
                                                     size_t yStride, size_t cStride,
                                                     uint8_t* yIndex, const uint16_t* cIndex,
                                                     const uint8_t* skipMask) {
    DrawDataQuantized(kChroma422, uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, yStride,
                      cStride, yIndex, cIndex, skipMask);
}

void ImageDecoderRenderer::DrawDataYCbCr444Quantized(uint8_t uiYValueSizeBits,
                                                     uint8_t uiCValueSizeBits, uint16_t x,
                                                     uint16_t y, uint16_t width, uint16_t height,
                                                     size_t yStride, size_t cStride,
                                                     uint8_t* yIndex, const uint16_t* cIndex,
                                                     const uint8_t* skipMask) {
    DrawDataQuantized(kChroma444, uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, yStride,
                      cStride, yIndex, cIndex, skipMask);
}

void ImageDecoderRenderer::DrawDataQuantized(const ChromaFormat& format, uint8_t uiYValueSizeBits,
                                             uint8_t uiCValueSizeBits, uint16_t x, uint16_t y,
                                             uint16_t width, uint16_t height, size_t yStride,
                                             size_t cStride, uint8_t* yIndex,
                                             const uint16_t* cIndex, const uint8_t* skipMask) {
    // Runs before the width pair is checked, so when the table lookup raises, the luma indices may
    // already have been changed.
    ApplyContrastEnhance(width, height, yStride, yIndex, uiYValueSizeBits, skipMask);
    const uint32_t* table = GetQuantizedDrawTable(uiYValueSizeBits, uiCValueSizeBits);
    // Tested only after the lookup, so an unsupported pair of widths raises even when there is
    // nothing to draw into.
    if (frameBuffer == nullptr) {
        return;
    }
    quantizedToArgb32->Draw(format, table, uiYValueSizeBits, uiCValueSizeBits, OutputOrigin(x, y),
                            OutputStride(width), yIndex, yStride, cIndex, cStride, width, height,
                            skipMask);
}

bool ImageDecoderRenderer::PrepareQuantizedRows(uint8_t uiYValueSizeBits,
                                                uint8_t uiCValueSizeBits) const {
    try {
        // The table itself is not needed yet; the call only finds out whether the pair raises.
        // Other exceptions are not caught and reach the caller.
        GetQuantizedDrawTable(uiYValueSizeBits, uiCValueSizeBits);
    } catch (const ImageDecoderException&) {
        return false;  // the whole draw raises its fault, after its contrast step
    }
    return true;
}

// Must follow a PrepareQuantizedRows call that returned true for the same widths. As with the
// 8-bit rows, ranges must not overlap, because each one stretches its part of yIndex in place.
void ImageDecoderRenderer::DrawDataQuantizedRows(
    const ChromaFormat& format, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, size_t yStride, size_t cStride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask, uint32_t rowBegin, uint32_t rowEnd) const {
    Stripe stripe;
    if (!ClipStripe(width, height, skipMask, rowBegin, rowEnd, stripe)) {
        return;
    }
    const size_t firstRow = stripe.firstRow;
    const uint16_t rows = stripe.rows;
    const uint8_t* mask = stripe.mask;
    uint8_t* luma = yIndex + firstRow * yStride;
    ApplyContrastEnhance(width, rows, yStride, luma, uiYValueSizeBits, mask);
    if (frameBuffer == nullptr) {
        return;
    }
    // The pair was checked by PrepareQuantizedRows, so this finds its table
    // without raising.
    const uint32_t* table = GetQuantizedDrawTable(uiYValueSizeBits, uiCValueSizeBits);
    const size_t outStride = OutputStride(width);
    // cIndex advances in 16-bit values, not bytes, and by chroma rows: in 4:2:0 a stripe starting
    // at luma row 16 begins 8 * cStride values into the plane.
    quantizedToArgb32->Draw(format, table, uiYValueSizeBits, uiCValueSizeBits,
                            OutputOrigin(x, y) + firstRow * outStride, outStride, luma, yStride,
                            cIndex + (firstRow / format.divY) * cStride, cStride, width, rows,
                            mask);
}

}  // namespace quendix
}  // namespace Velmora
