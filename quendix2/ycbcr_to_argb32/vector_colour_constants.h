#pragma once

#include <cstdint>

// The fixed-point arithmetic shared by the SSE2 and AVX2 converters, so that
// both give the same pixel for the same (Y, Cb, Cr). Plain constants only: this
// header is included by code compiled with different instruction-set flags.
//
// Per pixel, in 16-bit signed lanes, with hi(a * b) the high half of the
// signed product (floor of a * b / 65536):
//   cb' = (Cb - 128) << 3, cr' = (Cr - 128) << 3
//   R = sat8(Y + hi(cr' * kCrToRed))
//   G = sat8(Y + (hi(cr' * kCrToGreen) + hi(cb' * kCbToGreen)))
//   B = sat8(Y + hi(cb' * kCbToBlue))
// The luma term is Y itself (hi((Y << 3) * 8192) == Y), so it needs no
// multiplication. The result never exceeds the table colour and lies at most
// 1 below it in red and blue and 2 in green.

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {
namespace VectorColour {

constexpr int16_t kChromaOffset = 128;
constexpr int kChromaShift = 3;
constexpr int16_t kCrToRed = 11231;    // 1.37097 in units of 1/8192
constexpr int16_t kCrToGreen = -5718;  // -0.69800
constexpr int16_t kCbToGreen = -2752;  // -0.33594
constexpr int16_t kCbToBlue = 14188;   // 1.73193
constexpr int16_t kAlpha = 0xFF;       // packs to the alpha byte 0xFF

}  // namespace VectorColour
}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
