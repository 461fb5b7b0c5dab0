#pragma once

// Data shared by the SSE2 and AVX2 inverse ICT: plain constants only, no
// functions, so that files compiled with different instruction-set flags can
// include it safely. Each group of eight 16-bit lanes is repeated for the two
// 128-bit halves of an AVX2 register; SSE2 loads the first eight.

#include <cstdint>

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// Entry 8r + k is 8r + p[k], p = (0, 4, 1, 5, 2, 6, 3, 7): each row holds its
// horizontal frequencies in the order 0, 2, 4, 6, 1, 3, 5, 7.
inline constexpr uint8_t kIctVectorCoefficientOrder[64] = {
    0,  4,  1,  5,  2,  6,  3,  7,  8,  12, 9,  13, 10, 14, 11, 15, 16, 20, 17, 21, 18, 22,
    19, 23, 24, 28, 25, 29, 26, 30, 27, 31, 32, 36, 33, 37, 34, 38, 35, 39, 40, 44, 41, 45,
    42, 46, 43, 47, 48, 52, 49, 53, 50, 54, 51, 55, 56, 60, 57, 61, 58, 62, 59, 63,
};

// The factors of the two-term partial sums, multiplied pairwise with one input
// pair per 32-bit lane. Pair j holds (X0, X2), (X4, X6), (X1, X3) or (X5, X7)
// for j = 0 to 3; row 4j + m gives its m-th partial sum: a(2m) for j = 0,
// a(2m + 1) for j = 1, b(2m) for j = 2 and b(2m + 1) for j = 3, where
// e(m) = a(2m) + a(2m + 1) and o(m) = b(2m) + b(2m + 1) are the even and odd
// sums of output m. Each row repeats its two factors in all eight pairs.
// clang-format off
alignas(32) inline constexpr int16_t kIctPairFactors[16][16] = {
    {1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3},                  // a0 = X0 + 3 X2
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},                  // a2 = X0 + X2
    {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1},          // a4 = X0 - X2
    {1, -3, 1, -3, 1, -3, 1, -3, 1, -3, 1, -3, 1, -3, 1, -3},          // a6 = X0 - 3 X2
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},                  // a1 = X4 + X6
    {-1, -3, -1, -3, -1, -3, -1, -3, -1, -3, -1, -3, -1, -3, -1, -3},  // a3 = -X4 - 3 X6
    {-1, 3, -1, 3, -1, 3, -1, 3, -1, 3, -1, 3, -1, 3, -1, 3},          // a5 = -X4 + 3 X6
    {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1},          // a7 = X4 - X6
    {10, 9, 10, 9, 10, 9, 10, 9, 10, 9, 10, 9, 10, 9, 10, 9},          // b0 = 10 X1 + 9 X3
    {9, -2, 9, -2, 9, -2, 9, -2, 9, -2, 9, -2, 9, -2, 9, -2},          // b2 = 9 X1 - 2 X3
    {6, -10, 6, -10, 6, -10, 6, -10, 6, -10, 6, -10, 6, -10, 6, -10},  // b4 = 6 X1 - 10 X3
    {2, -6, 2, -6, 2, -6, 2, -6, 2, -6, 2, -6, 2, -6, 2, -6},          // b6 = 2 X1 - 6 X3
    {6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2},                  // b1 = 6 X5 + 2 X7
    {-10, -6, -10, -6, -10, -6, -10, -6, -10, -6, -10, -6, -10, -6, -10, -6},  // b3 = -10 X5 - 6 X7
    {2, 9, 2, 9, 2, 9, 2, 9, 2, 9, 2, 9, 2, 9, 2, 9},                  // b5 = 2 X5 + 9 X7
    {9, -10, 9, -10, 9, -10, 9, -10, 9, -10, 9, -10, 9, -10, 9, -10},  // b7 = 9 X5 - 10 X7
};
// clang-format on

// Turns signed output bytes into 0..255.
alignas(32) inline constexpr uint8_t kIctOutputBias[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
