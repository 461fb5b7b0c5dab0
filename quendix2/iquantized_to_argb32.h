#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/chroma_format.h"

namespace Velmora {
namespace quendix {

// The pixel step of the quantized draws: every pixel of an unmasked
// macroblock receives one entry of a draw table, chosen by its own luma index
// and the chroma value of the chroma sample that serves it.
//
// The draw table is the quantized ARGB32 table of the index widths in
// chroma-major order (TransposeQuantizedArgbTable): the pixel of luma index i
// and chroma value v is table[(v << uiYValueSizeBits) + i], so that the
// entries of one chroma value lie together and the luma index addresses them
// directly. Index values wider than their widths are masked to them.
//
// Geometry: pixel (r, c) is out[r * outStride + c] (outStride in pixels), its
// luma index yIndex[r * yStride + c] (bytes); the chroma value of chroma row cy
// and column cx is cIndex[cy * cStride + cx] (uint16 elements), on the chroma
// grid of the format. Only whole macroblocks are drawn; a non-zero
// skipMask[(width / 16) * (r / 16) + c / 16] leaves the macroblock's pixels
// unwritten and its indices unread.
//
// The variants hold no state and log nothing.
class IQuantizedToArgb32 {
public:
    virtual ~IQuantizedToArgb32() = default;

    virtual void Draw(const ChromaFormat& format, const uint32_t* table, uint8_t uiYValueSizeBits,
                      uint8_t uiCValueSizeBits, uint32_t* out, size_t outStride,
                      const uint8_t* yIndex, size_t yStride, const uint16_t* cIndex, size_t cStride,
                      uint16_t width, uint16_t height, const uint8_t* skipMask) = 0;
};

}  // namespace quendix
}  // namespace Velmora
