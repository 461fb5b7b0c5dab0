#pragma once

#include <cstdint>

namespace Velmora {
namespace quendix {

// Post-processing of one row of converted ARGB32 pixels over its luma
// samples, in segments of 16 pixels (one per macroblock column); segment k is
// left alone when skipMask[k] is non-zero. With l the luma of a pixel's colour,
// (77 R + 150 G + 29 B) >> 8, and m its sample: l - m >= 2 scales the colour
// toward black (C' = m * C / l), m - l >= 2 toward white
// (C' = 255 - (255 - C) * (255 - m) / (255 - l)), integer quotients; any
// other pixel keeps its value. Every variant gives these exact results.
//
// The variants hold no state and log nothing, so any number of threads may
// post-process through one object.
class IClientPostprocessing {
public:
    virtual ~IClientPostprocessing() = default;

    virtual void PostprocessRow(uint32_t* pixels, const uint8_t* luma, const uint8_t* skipMask,
                                unsigned segments) = 0;
};

// The per-channel arithmetic of the SSE2 and AVX2 variants in scalar form:
// (c * S) >> 16 with the reciprocal S = floor(float(n * 65536) / float(d)) + 1.
// For n < d <= 255 and c <= 255 it is (n * c) / d rounded down, and S fits in
// 16 bits.
uint8_t ClientPostprocessingQuotient(uint8_t c, uint8_t n, uint8_t d);

}  // namespace quendix
}  // namespace Velmora
