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

// Multiplied pairwise with (X0, X2, X4, X6, X0, X2, X4, X6): the partial sums
// of the even outputs e0, e1 (A) and e2, e3 (B).
alignas(32) inline constexpr int16_t kIctEvenA[16] = {1, 3, 1, 1, 1, 1, -1, -3,
                                                      1, 3, 1, 1, 1, 1, -1, -3};
alignas(32) inline constexpr int16_t kIctEvenB[16] = {1, -1, -1, 3, 1, -3, 1, -1,
                                                      1, -1, -1, 3, 1, -3, 1, -1};
// Multiplied pairwise with (X1, X3, X5, X7, X1, X3, X5, X7): the partial sums
// of the odd outputs o0, o1 (A) and o2, o3 (B).
alignas(32) inline constexpr int16_t kIctOddA[16] = {10, 9, 6, 2, 9, -2, -10, -6,
                                                     10, 9, 6, 2, 9, -2, -10, -6};
alignas(32) inline constexpr int16_t kIctOddB[16] = {6, -10, 2, 9, 2, -6, 9, -10,
                                                     6, -10, 2, 9, 2, -6, 9, -10};
// Adds each pair of partial sums.
alignas(32) inline constexpr int16_t kIctOnes[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 1, 1};
// Turns signed output bytes into 0..255.
alignas(32) inline constexpr uint8_t kIctOutputBias[16] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
