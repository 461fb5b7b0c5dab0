#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/iquantized_to_argb32.h"

namespace Velmora {
namespace quendix {

// The draw with SSE2 stores of four pixels: in 4:2:0 and 4:2:2 each chroma
// value gives the base of its table entries and the luma indices of its
// pixels address them directly (16 pixels at a time are tested for bits
// beyond the luma width, and only such groups are masked pixel by pixel);
// in 4:4:4 the positions of 8 pixels are formed in one register.
class QuantizedToArgb32Sse2 : public IQuantizedToArgb32 {
public:
    QuantizedToArgb32Sse2();
    ~QuantizedToArgb32Sse2() override;

    void Draw(const ChromaFormat& format, const uint32_t* table, uint8_t uiYValueSizeBits,
              uint8_t uiCValueSizeBits, uint32_t* out, size_t outStride, const uint8_t* yIndex,
              size_t yStride, const uint16_t* cIndex, size_t cStride, uint16_t width,
              uint16_t height, const uint8_t* skipMask) override;
};

}  // namespace quendix
}  // namespace Velmora
