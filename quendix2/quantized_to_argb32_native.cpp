/*
 * Turns planes of luma and chroma indices into ARGB32 pixels by table lookup, one macroblock at a
 * time. Draw picks the chroma subsampling as template shifts, and DrawFormat does the work from
 * its arguments alone. The table must be in chroma-major order, as GetQuantizedDrawTable returns
 * it.
 */
#include "quendix2/quantized_to_argb32_native.h"

namespace Velmora {
namespace quendix {

namespace {

constexpr unsigned kMacroblockSize = 16;

// One loop for the three formats: each chroma value is read once and serves
// the 2^HorizontalShift x 2^VerticalShift pixels under it, each pixel with its
// own luma index.
template <unsigned HorizontalShift, unsigned VerticalShift>
void DrawFormat(const uint32_t* table, unsigned yBits, unsigned cBits, uint32_t* origin,
                size_t outStride, const uint8_t* yIndex, size_t yStride, const uint16_t* cIndex,
                size_t cStride, uint16_t width, uint16_t height, const uint8_t* skipMask) {
    // The masks keep stray high bits from reading outside the table: with yBits 4 and cBits 3 the
    // largest position is (63 << 4) + 15 = 1023, the last of 1024 entries.
    const uint32_t lumaMask = (1u << yBits) - 1;
    const uint32_t chromaMask = (1u << (2 * cBits)) - 1;
    constexpr unsigned kRowsPerStep = 1u << VerticalShift;
    constexpr unsigned kPixelsPerChroma = 1u << HorizontalShift;
    constexpr unsigned kChromaPerMacroblock = kMacroblockSize >> HorizontalShift;
    // Only whole macroblocks are drawn: a width of 40 gives 2 columns, and pixels 32 to 39 of each
    // row stay untouched.
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; r += kRowsPerStep) {
        // One mask byte covers a macroblock, so 16 pixel rows share a mask row; a nonzero byte
        // leaves the output pixels as they were.
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        const uint16_t* chroma = cIndex + (r >> VerticalShift) * cStride;
        const uint8_t* luma[kRowsPerStep];
        uint32_t* out[kRowsPerStep];
        for (unsigned row = 0; row < kRowsPerStep; ++row) {
            // Strides count elements, not bytes: outStride is in 32-bit pixels, cStride in 16-bit
            // chroma values.
            luma[row] = yIndex + (r + row) * yStride;
            out[row] = origin + (r + row) * outStride;
        }
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            if (mask[k] != 0) {
                continue;
            }
            for (unsigned cx = 0; cx < kChromaPerMacroblock; ++cx) {
                const unsigned chromaColumn = k * kChromaPerMacroblock + cx;
                // Start of the run of 2^yBits entries for this chroma value: with yBits 4, value 5
                // starts at 80, and luma index 3 then reads table[83].
                const uint32_t* entries = table + ((chroma[chromaColumn] & chromaMask) << yBits);
                for (unsigned row = 0; row < kRowsPerStep; ++row) {
                    for (unsigned dx = 0; dx < kPixelsPerChroma; ++dx) {
                        // In 4:2:0, k = 1 and cx = 2 give chroma column 10, which colours columns
                        // 20 and 21 of both rows.
                        const unsigned column = chromaColumn * kPixelsPerChroma + dx;
                        out[row][column] = entries[luma[row][column] & lumaMask];
                    }
                }
            }
        }
    }
}

}  // namespace

QuantizedToArgb32Native::QuantizedToArgb32Native() = default;

QuantizedToArgb32Native::~QuantizedToArgb32Native() = default;

void QuantizedToArgb32Native::Draw(const ChromaFormat& format, const uint32_t* table,
                                   uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits,
                                   uint32_t* out, size_t outStride, const uint8_t* yIndex,
                                   size_t yStride, const uint16_t* cIndex, size_t cStride,
                                   uint16_t width, uint16_t height, const uint8_t* skipMask) {
    // 4:2:2 halves the chroma horizontally only, hence shifts 1 and 0.
    switch (format.layout) {
        case ChromaFormat::Layout::Yuv420:
            DrawFormat<1, 1>(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                             yStride, cIndex, cStride, width, height, skipMask);
            break;
        case ChromaFormat::Layout::Yuv422:
            DrawFormat<1, 0>(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                             yStride, cIndex, cStride, width, height, skipMask);
            break;
        case ChromaFormat::Layout::Yuv444:
            DrawFormat<0, 0>(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                             yStride, cIndex, cStride, width, height, skipMask);
            break;
        default:
            break;  // no chroma grid: nothing to draw
    }
}

}  // namespace quendix
}  // namespace Velmora
