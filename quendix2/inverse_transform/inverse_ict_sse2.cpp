#include "quendix2/inverse_transform/inverse_ict_sse2.h"

#include <emmintrin.h>

#include "quendix2/inverse_transform/inverse_ict_vector_constants.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// Between the steps, half[h] holds four one-dimensional transforms:
// - after the first pass, rows h, h + 2, h + 4 and h + 6, one per 16-bit lane
//   of each 64-bit half, and per register the outputs (x0, x1), (x3, x2),
//   (x7, x6) and (x4, x5);
// - after TransposeBlock, columns 4h to 4h + 3, one per 32-bit lane, and per
//   register the input pairs (X0, X2), (X4, X6), (X1, X3) and (X5, X7);
// - after the second pass, the same columns as the first pass's rows, with
//   the sample rows y in the place of the columns x.
struct InverseIctSse2::BlockRegisters {
    __m128i half[2][4];
};

namespace {

inline __m128i PartialSums(__m128i pairs, int row) {
    return _mm_madd_epi16(pairs,
                          _mm_load_si128(reinterpret_cast<const __m128i*>(kIctPairFactors[row])));
}

// One pass over four transforms, whose input pairs (X0, X2), (X4, X6),
// (X1, X3) and (X5, X7) are v[0] to v[3], one transform per 32-bit lane.
// Pair products are exact in 32 bits; the partial sums and the even and odd
// sums saturate to 16 bits; the final sum and difference wrap. The outputs
// leave as (x0, x1), (x3, x2), (x7, x6) and (x4, x5), each 64-bit half
// holding one output of the four transforms.
inline void InversePass(__m128i v[4]) {
    // (e0, e1) and (e3, e2), (o0, o1) and (o3, o2); first the partial sums of
    // X0 to X3.
    __m128i e01 = _mm_packs_epi32(PartialSums(v[0], 0), PartialSums(v[0], 1));
    __m128i e32 = _mm_packs_epi32(PartialSums(v[0], 3), PartialSums(v[0], 2));
    __m128i o01 = _mm_packs_epi32(PartialSums(v[2], 8), PartialSums(v[2], 9));
    __m128i o32 = _mm_packs_epi32(PartialSums(v[2], 11), PartialSums(v[2], 10));
    // Quantised blocks mostly have no frequencies 4 to 7, whose partial sums
    // are then 0 and change nothing.
    const __m128i high = _mm_or_si128(v[1], v[3]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) {
        e01 = _mm_adds_epi16(e01, _mm_packs_epi32(PartialSums(v[1], 4), PartialSums(v[1], 5)));
        e32 = _mm_adds_epi16(e32, _mm_packs_epi32(PartialSums(v[1], 7), PartialSums(v[1], 6)));
        o01 = _mm_adds_epi16(o01, _mm_packs_epi32(PartialSums(v[3], 12), PartialSums(v[3], 13)));
        o32 = _mm_adds_epi16(o32, _mm_packs_epi32(PartialSums(v[3], 15), PartialSums(v[3], 14)));
    }
    v[0] = _mm_add_epi16(e01, o01);
    v[1] = _mm_add_epi16(e32, o32);
    v[2] = _mm_sub_epi16(e01, o01);
    v[3] = _mm_sub_epi16(e32, o32);
}

// Rows h, h + 2, h + 4 and h + 6 of the block, as the pass reads them: v[j]
// holds pair j of each row, the rows in that order in the 32-bit lanes.
inline void LoadHalf(const int16_t* block, int h, __m128i v[4]) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(block);
    // 32-bit lane j of a row is its pair j.
    const __m128i r0 = _mm_loadu_si128(rows + h);
    const __m128i r2 = _mm_loadu_si128(rows + h + 2);
    const __m128i r4 = _mm_loadu_si128(rows + h + 4);
    const __m128i r6 = _mm_loadu_si128(rows + h + 6);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r2);
    const __m128i t1 = _mm_unpackhi_epi32(r0, r2);
    const __m128i t2 = _mm_unpacklo_epi32(r4, r6);
    const __m128i t3 = _mm_unpackhi_epi32(r4, r6);
    v[0] = _mm_unpacklo_epi64(t0, t2);
    v[1] = _mm_unpackhi_epi64(t0, t2);
    v[2] = _mm_unpacklo_epi64(t1, t3);
    v[3] = _mm_unpackhi_epi64(t1, t3);
}

// Lanes 0 and 2 of a, then lanes 2 and 0 of b (select 0), or lanes 1 and 3 of
// a, then 3 and 1 of b (select 1).
template <int select>
inline __m128i GatherPair(__m128i a, __m128i b) {
    constexpr int order = select == 0 ? _MM_SHUFFLE(0, 2, 2, 0) : _MM_SHUFFLE(1, 3, 3, 1);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), order));
}

}  // namespace

InverseIctSse2::InverseIctSse2(ILogger* logger) : IInverseIct(logger) {
    LogPrintf(logger, "Inverse ICT is SSE2 accelerated");
}

InverseIctSse2::~InverseIctSse2() = default;

inline void InverseIctSse2::TransposeBlock(BlockRegisters& block) {
    // A 32-bit lane of a first-pass result of half h holds one column's
    // values of rows h and h + 2, or h + 4 and h + 6: the second pass's pair
    // (X0, X2) or (X4, X6) for h = 0, (X1, X3) or (X5, X7) for h = 1.
    const __m128i* even = block.half[0];
    const __m128i* odd = block.half[1];
    // Columns 0 to 3 from (x0, x1) and (x3, x2); 4 to 7 from (x4, x5) and (x7, x6).
    const __m128i left[4] = {
        GatherPair<0>(even[0], even[1]),
        GatherPair<1>(even[0], even[1]),
        GatherPair<0>(odd[0], odd[1]),
        GatherPair<1>(odd[0], odd[1]),
    };
    const __m128i right[4] = {
        GatherPair<0>(even[3], even[2]),
        GatherPair<1>(even[3], even[2]),
        GatherPair<0>(odd[3], odd[2]),
        GatherPair<1>(odd[3], odd[2]),
    };
    for (int j = 0; j < 4; ++j) {
        block.half[0][j] = left[j];
        block.half[1][j] = right[j];
    }
}

inline void InverseIctSse2::DescaleAndStore(const BlockRegisters& block, uint8_t* destination,
                                            size_t stride, uint8_t shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i top[2];     // per half, the rows 0, 1, 3, 2 as 32-bit lanes of 4 bytes
    __m128i bottom[2];  // rows 4, 5, 7, 6
    for (int h = 0; h < 2; ++h) {
        const __m128i* v = block.half[h];
        top[h] = _mm_packs_epi16(_mm_sra_epi16(v[0], count), _mm_sra_epi16(v[1], count));
        bottom[h] = _mm_packs_epi16(_mm_sra_epi16(v[3], count), _mm_sra_epi16(v[2], count));
    }
    const __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOutputBias));
    // Each register: two output rows of eight bytes.
    const __m128i rows[4] = {
        _mm_add_epi8(_mm_unpacklo_epi32(top[0], top[1]), bias),        // rows 0, 1
        _mm_add_epi8(_mm_unpackhi_epi32(top[0], top[1]), bias),        // rows 3, 2
        _mm_add_epi8(_mm_unpacklo_epi32(bottom[0], bottom[1]), bias),  // rows 4, 5
        _mm_add_epi8(_mm_unpackhi_epi32(bottom[0], bottom[1]), bias),  // rows 7, 6
    };
    const int firstRow[4] = {0, 3, 4, 7};
    const int secondRow[4] = {1, 2, 5, 6};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + firstRow[i] * stride), rows[i]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(destination + secondRow[i] * stride),
                      _mm_castsi128_ps(rows[i]));
    }
}

void InverseIctSse2::TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) {
    BlockRegisters block;
    LoadHalf(coefficients, 0, block.half[0]);
    InversePass(block.half[0]);  // over the horizontal frequencies
    LoadHalf(coefficients, 1, block.half[1]);
    InversePass(block.half[1]);
    TransposeBlock(block);
    InversePass(block.half[0]);  // over the vertical frequencies
    InversePass(block.half[1]);
    DescaleAndStore(block, destination, stride, kIctDescaleShift);
}

bool InverseIctSse2::IsAccelerated() {
    return true;
}

const uint8_t* InverseIctSse2::GetCoefficientOrder() {
    return kIctVectorCoefficientOrder;
}

uint16_t InverseIctSse2::GetRequiredAlignment() {
    return 16;
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
