#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/iquantized_to_argb32.h"

namespace Velmora {
namespace quendix {

// The draw in plain code: one table read and one 32-bit store per pixel.
class QuantizedToArgb32Native : public IQuantizedToArgb32 {
public:
    QuantizedToArgb32Native();
    ~QuantizedToArgb32Native() override;

    void Draw(const ChromaFormat& format, const uint32_t* table, uint8_t uiYValueSizeBits,
              uint8_t uiCValueSizeBits, uint32_t* out, size_t outStride, const uint8_t* yIndex,
              size_t yStride, const uint16_t* cIndex, size_t cStride, uint16_t width,
              uint16_t height, const uint8_t* skipMask) override;
};

}  // namespace quendix
}  // namespace Velmora
