#pragma once

#include "quendix2/ycbcr_to_argb32/iycbcr4xx_to_argb32.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

// The AVX2 converter: the vector colour (vector_colour_constants.h), 16 pixels
// per step, unaligned loads and stores. Holds no state, so any number of
// threads may convert through one object. Only the Convert functions are
// compiled with AVX2 (ycbcr4xx_to_argb32_avx2.cpp); the constructor, destructor
// and GetRequiredAlignment are baseline code
// (ycbcr4xx_to_argb32_avx2_baseline.cpp), so creating the object and logging
// are safe on any processor.
class YCbCr4xxToArgb32Avx2 : public IYCbCr4xxToArgb32 {
public:
    // Logs "YCbCr420 to ARGB conversion is AVX2 accelerated.".
    explicit YCbCr4xxToArgb32Avx2(ILogger* logger);
    ~YCbCr4xxToArgb32Avx2() override;

    uint16_t GetRequiredAlignment() override;
    void Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;
    void Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;
    void Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;
};

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
