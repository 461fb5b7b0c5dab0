// The AVX2 steps of InverseIctAvx2, compiled with -mavx2 like every file
// named *_avx2.cpp. It includes nothing but the intrinsics, its own interface
// header and the shared constant data, and every function in it belongs to
// InverseIctAvx2 or to the namespace Avx2 with internal linkage, so that no
// code compiled for AVX2 can be chosen by the linker for the baseline.

#include "quendix2/inverse_transform/inverse_ict_avx2.h"

#include <immintrin.h>

#include "quendix2/inverse_transform/inverse_ict_vector_constants.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The registers of InverseIctSse2::BlockRegisters, half[0][j] in the lower and
// half[1][j] in the upper 128-bit half of v[j].
struct InverseIctAvx2::BlockRegisters {
    __m256i v[4];
};

namespace Avx2 {
namespace {

// Row r of the block in the lower half, row r + 1 in the upper half.
inline __m256i LoadRows(const int16_t* block, int r) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(block);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(rows + r)),
                                   _mm_loadu_si128(rows + r + 1), 1);
}

inline __m256i PartialSums(__m256i pairs, int row) {
    return _mm256_madd_epi16(
        pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctPairFactors[row])));
}

// The SSE2 pass on eight transforms, four in each 128-bit half: every
// instruction works within its half.
inline void InversePass(__m256i v[4]) {
    __m256i e01 = _mm256_packs_epi32(PartialSums(v[0], 0), PartialSums(v[0], 1));
    __m256i e32 = _mm256_packs_epi32(PartialSums(v[0], 3), PartialSums(v[0], 2));
    __m256i o01 = _mm256_packs_epi32(PartialSums(v[2], 8), PartialSums(v[2], 9));
    __m256i o32 = _mm256_packs_epi32(PartialSums(v[2], 11), PartialSums(v[2], 10));
    // The partial sums of X4 to X7 when any of them is non-zero.
    const __m256i high = _mm256_or_si256(v[1], v[3]);
    if (!_mm256_testz_si256(high, high)) {
        e01 =
            _mm256_adds_epi16(e01, _mm256_packs_epi32(PartialSums(v[1], 4), PartialSums(v[1], 5)));
        e32 =
            _mm256_adds_epi16(e32, _mm256_packs_epi32(PartialSums(v[1], 7), PartialSums(v[1], 6)));
        o01 = _mm256_adds_epi16(o01,
                                _mm256_packs_epi32(PartialSums(v[3], 12), PartialSums(v[3], 13)));
        o32 = _mm256_adds_epi16(o32,
                                _mm256_packs_epi32(PartialSums(v[3], 15), PartialSums(v[3], 14)));
    }
    v[0] = _mm256_add_epi16(e01, o01);  // (x0, x1)
    v[1] = _mm256_add_epi16(e32, o32);  // (x3, x2)
    v[2] = _mm256_sub_epi16(e01, o01);  // (x7, x6)
    v[3] = _mm256_sub_epi16(e32, o32);  // (x4, x5)
}

// Within each half: lanes 0 and 2 of a, then lanes 2 and 0 of b (select 0),
// or lanes 1 and 3 of a, then 3 and 1 of b (select 1).
template <int select>
inline __m256i GatherPair(__m256i a, __m256i b) {
    constexpr int order = select == 0 ? _MM_SHUFFLE(0, 2, 2, 0) : _MM_SHUFFLE(1, 3, 3, 1);
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), order));
}

// Each 32-bit lane of rows is four samples of one output row: the left four
// columns in the lower half, the right four at the same place in the upper
// half. The four rows in the lanes 0 to 3 go to first, second, third, fourth.
inline void StoreRows(__m256i rows, uint8_t* first, uint8_t* second, uint8_t* third,
                      uint8_t* fourth) {
    const __m128i left = _mm256_castsi256_si128(rows);
    const __m128i right = _mm256_extracti128_si256(rows, 1);
    const __m128i lower = _mm_unpacklo_epi32(left, right);
    const __m128i upper = _mm_unpackhi_epi32(left, right);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), lower);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(lower));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(third), upper);
    _mm_storeh_pi(reinterpret_cast<__m64*>(fourth), _mm_castsi128_ps(upper));
}

}  // namespace
}  // namespace Avx2

inline void InverseIctAvx2::TransposeBlock(BlockRegisters& block) {
    const __m256i* v = block.v;
    // Per half, (x0, x1) or (x4, x5) in a, (x3, x2) or (x7, x6) in b: the lower
    // halves from the rows 0, 2, 4, 6, the upper halves from rows 1, 3, 5, 7.
    const __m256i a0 = _mm256_permute2x128_si256(v[0], v[3], 0x20);
    const __m256i b0 = _mm256_permute2x128_si256(v[1], v[2], 0x20);
    const __m256i a1 = _mm256_permute2x128_si256(v[0], v[3], 0x31);
    const __m256i b1 = _mm256_permute2x128_si256(v[1], v[2], 0x31);
    block.v[0] = Avx2::GatherPair<0>(a0, b0);
    block.v[1] = Avx2::GatherPair<1>(a0, b0);
    block.v[2] = Avx2::GatherPair<0>(a1, b1);
    block.v[3] = Avx2::GatherPair<1>(a1, b1);
}

inline void InverseIctAvx2::DescaleAndStore(const BlockRegisters& block, uint8_t* destination,
                                            size_t stride, uint8_t shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i* v = block.v;
    const __m256i bias = _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctOutputBias));
    // Per half, the rows 0, 1, 3, 2 (top) or 4, 5, 7, 6 (bottom) as 32-bit
    // lanes of four samples, the left four columns in the lower half.
    const __m256i top = _mm256_add_epi8(
        _mm256_packs_epi16(_mm256_sra_epi16(v[0], count), _mm256_sra_epi16(v[1], count)), bias);
    const __m256i bottom = _mm256_add_epi8(
        _mm256_packs_epi16(_mm256_sra_epi16(v[3], count), _mm256_sra_epi16(v[2], count)), bias);
    uint8_t* d = destination;
    Avx2::StoreRows(top, d, d + stride, d + 3 * stride, d + 2 * stride);
    Avx2::StoreRows(bottom, d + 4 * stride, d + 5 * stride, d + 7 * stride, d + 6 * stride);
}

void InverseIctAvx2::TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) {
    // Rows 2i and 2i + 1 in the two halves; 32-bit lane j of a row is its pair j.
    // Loaded as 16-byte rows: a block just written in 16-byte (or narrower)
    // stores reaches a 32-byte load only after the stores have left the
    // store buffer.
    const __m256i r01 = Avx2::LoadRows(coefficients, 0);
    const __m256i r23 = Avx2::LoadRows(coefficients, 2);
    const __m256i r45 = Avx2::LoadRows(coefficients, 4);
    const __m256i r67 = Avx2::LoadRows(coefficients, 6);
    const __m256i t0 = _mm256_unpacklo_epi32(r01, r23);
    const __m256i t1 = _mm256_unpackhi_epi32(r01, r23);
    const __m256i t2 = _mm256_unpacklo_epi32(r45, r67);
    const __m256i t3 = _mm256_unpackhi_epi32(r45, r67);
    BlockRegisters block = {{
        _mm256_unpacklo_epi64(t0, t2),
        _mm256_unpackhi_epi64(t0, t2),
        _mm256_unpacklo_epi64(t1, t3),
        _mm256_unpackhi_epi64(t1, t3),
    }};
    Avx2::InversePass(block.v);  // over the horizontal frequencies
    TransposeBlock(block);
    Avx2::InversePass(block.v);  // over the vertical frequencies
    DescaleAndStore(block, destination, stride, kIctDescaleShift);
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
