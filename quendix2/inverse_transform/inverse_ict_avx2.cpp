// The AVX2 inverse ICT: only this file is compiled with -mavx2. It includes
// nothing but the intrinsics, its own interface header and the shared
// constant data, and every function in it belongs to InverseIctAvx2 or to the
// namespace Avx2, so that no code compiled for AVX2 can be chosen by the
// linker for the baseline.

#include "quendix2/inverse_transform/inverse_ict_avx2.h"

#include <immintrin.h>

#include "quendix2/inverse_transform/inverse_ict_vector_constants.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

namespace {
namespace Avx2 {

struct PassConstants {
    __m256i evenA;
    __m256i evenB;
    __m256i oddA;
    __m256i oddB;
    __m256i ones;
};

inline PassConstants LoadPassConstants() {
    return {
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctEvenA)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctEvenB)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctOddA)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctOddB)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kIctOnes)),
    };
}

// Two rows, one per 128-bit half, each (X0, X2, X4, X6, X1, X3, X5, X7), to
// their outputs in sample order. Every instruction works within its half, so
// each half is the SSE2 row step: exact pair products, saturated partial sums
// and even and odd sums, wrapping final sum and difference.
inline __m256i InverseRowPair(__m256i rows, const PassConstants& k) {
    const __m256i even = _mm256_shuffle_epi32(rows, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256i odd = _mm256_shuffle_epi32(rows, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i a =
        _mm256_packs_epi32(_mm256_madd_epi16(even, k.evenA), _mm256_madd_epi16(even, k.evenB));
    const __m256i b =
        _mm256_packs_epi32(_mm256_madd_epi16(odd, k.oddA), _mm256_madd_epi16(odd, k.oddB));
    const __m256i e32 = _mm256_madd_epi16(a, k.ones);
    const __m256i o32 = _mm256_madd_epi16(b, k.ones);
    const __m256i e = _mm256_packs_epi32(e32, e32);
    const __m256i o = _mm256_packs_epi32(o32, o32);
    const __m256i sum = _mm256_add_epi16(e, o);   // x0, x1, x2, x3 per half
    const __m256i diff = _mm256_sub_epi16(e, o);  // x7, x6, x5, x4 per half
    const __m256i reversed = _mm256_shufflelo_epi16(diff, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_unpacklo_epi64(sum, reversed);
}

inline void InversePass(int16_t* block, const PassConstants& k) {
    for (int r = 0; r < 8; r += 2) {
        __m256i* pair = reinterpret_cast<__m256i*>(block + 8 * r);
        const __m256i in = _mm256_loadu_si256(pair);
        // Two rows of zeros stay zeros.
        if (_mm256_testz_si256(in, in)) {
            continue;
        }
        _mm256_storeu_si256(pair, InverseRowPair(in, k));
    }
}

// out[x] = (in[0][x], in[1][x], ..., in[7][x]), in 128-bit instructions.
inline void Transpose8x8(const __m128i in[8], __m128i out[8]) {
    const __m128i t0 = _mm_unpacklo_epi16(in[0], in[1]);
    const __m128i t1 = _mm_unpackhi_epi16(in[0], in[1]);
    const __m128i t2 = _mm_unpacklo_epi16(in[2], in[3]);
    const __m128i t3 = _mm_unpackhi_epi16(in[2], in[3]);
    const __m128i t4 = _mm_unpacklo_epi16(in[4], in[5]);
    const __m128i t5 = _mm_unpackhi_epi16(in[4], in[5]);
    const __m128i t6 = _mm_unpacklo_epi16(in[6], in[7]);
    const __m128i t7 = _mm_unpackhi_epi16(in[6], in[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2);
    const __m128i u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3);
    const __m128i u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6);
    const __m128i u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7);
    const __m128i u7 = _mm_unpackhi_epi32(t5, t7);
    out[0] = _mm_unpacklo_epi64(u0, u4);
    out[1] = _mm_unpackhi_epi64(u0, u4);
    out[2] = _mm_unpacklo_epi64(u1, u5);
    out[3] = _mm_unpackhi_epi64(u1, u5);
    out[4] = _mm_unpacklo_epi64(u2, u6);
    out[5] = _mm_unpackhi_epi64(u2, u6);
    out[6] = _mm_unpacklo_epi64(u3, u7);
    out[7] = _mm_unpackhi_epi64(u3, u7);
}

}  // namespace Avx2
}  // namespace

void InverseIctAvx2::TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) {
    const Avx2::PassConstants k = Avx2::LoadPassConstants();
    Avx2::InversePass(coefficients, k);  // over the horizontal frequencies
    TransposeBlock(coefficients);
    Avx2::InversePass(coefficients, k);  // over the vertical frequencies
    DescaleAndStore(coefficients, destination, stride, GetDescaleShift());
}

void InverseIctAvx2::TransposeBlock(int16_t block[64]) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    // Even rows first, so that each column leaves in the order the pass reads.
    const __m128i in[8] = {
        _mm_loadu_si128(rows + 0), _mm_loadu_si128(rows + 2), _mm_loadu_si128(rows + 4),
        _mm_loadu_si128(rows + 6), _mm_loadu_si128(rows + 1), _mm_loadu_si128(rows + 3),
        _mm_loadu_si128(rows + 5), _mm_loadu_si128(rows + 7),
    };
    __m128i out[8];
    Avx2::Transpose8x8(in, out);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(rows + r, out[r]);
    }
}

void InverseIctAvx2::DescaleAndStore(const int16_t block[64], uint8_t* destination, size_t stride,
                                     uint8_t shift) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(block);
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i in[8];
    for (int r = 0; r < 8; ++r) {
        in[r] = _mm_sra_epi16(_mm_loadu_si128(rows + r), count);
    }
    __m128i out[8];
    Avx2::Transpose8x8(in, out);
    const __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOutputBias));
    for (int y = 0; y < 8; y += 2) {
        const __m128i bytes = _mm_add_epi8(_mm_packs_epi16(out[y], out[y + 1]), bias);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + y * stride), bytes);
        _mm_storeh_pi(reinterpret_cast<__m64*>(destination + (y + 1) * stride),
                      _mm_castsi128_ps(bytes));
    }
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
