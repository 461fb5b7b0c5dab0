#include "quendix2/inverse_transform/inverse_ict_sse2.h"

#include <emmintrin.h>

#include "quendix2/inverse_transform/inverse_ict_vector_constants.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

namespace {

struct PassConstants {
    __m128i evenA;
    __m128i evenB;
    __m128i oddA;
    __m128i oddB;
    __m128i ones;
};

PassConstants LoadPassConstants() {
    return {
        _mm_load_si128(reinterpret_cast<const __m128i*>(kIctEvenA)),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kIctEvenB)),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOddA)),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOddB)),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOnes)),
    };
}

// One row (X0, X2, X4, X6, X1, X3, X5, X7) to its eight outputs in sample
// order. Pair products are exact in 32 bits; the partial sums and the even and
// odd sums saturate to 16 bits; the final sum and difference wrap.
inline __m128i InverseRow(__m128i row, const PassConstants& k) {
    const __m128i even = _mm_shuffle_epi32(row, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i odd = _mm_shuffle_epi32(row, _MM_SHUFFLE(3, 2, 3, 2));
    // a0..a7 and b0..b7
    const __m128i a = _mm_packs_epi32(_mm_madd_epi16(even, k.evenA), _mm_madd_epi16(even, k.evenB));
    const __m128i b = _mm_packs_epi32(_mm_madd_epi16(odd, k.oddA), _mm_madd_epi16(odd, k.oddB));
    // e0..e3 and o0..o3, each repeated in both halves
    const __m128i e32 = _mm_madd_epi16(a, k.ones);
    const __m128i o32 = _mm_madd_epi16(b, k.ones);
    const __m128i e = _mm_packs_epi32(e32, e32);
    const __m128i o = _mm_packs_epi32(o32, o32);
    const __m128i sum = _mm_add_epi16(e, o);   // x0, x1, x2, x3
    const __m128i diff = _mm_sub_epi16(e, o);  // x7, x6, x5, x4
    const __m128i reversed = _mm_shufflelo_epi16(diff, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_unpacklo_epi64(sum, reversed);
}

void InversePass(int16_t* block, const PassConstants& k) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i* row = reinterpret_cast<__m128i*>(block + 8 * r);
        const __m128i in = _mm_loadu_si128(row);
        // A row of zeros stays zeros.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(in, zero)) == 0xFFFF) {
            continue;
        }
        _mm_storeu_si128(row, InverseRow(in, k));
    }
}

// out[x] = (in[0][x], in[1][x], ..., in[7][x]).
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

}  // namespace

InverseIctSse2::InverseIctSse2(ILogger* logger) : IInverseIct(logger) {
    LogPrintf(logger, "Inverse ICT is SSE2 accelerated");
}

InverseIctSse2::~InverseIctSse2() = default;

void InverseIctSse2::TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) {
    const PassConstants k = LoadPassConstants();
    InversePass(coefficients, k);  // over the horizontal frequencies
    TransposeBlock(coefficients);
    InversePass(coefficients, k);  // over the vertical frequencies
    DescaleAndStore(coefficients, destination, stride, GetDescaleShift());
}

void InverseIctSse2::TransposeBlock(int16_t block[64]) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    // Even rows first, so that each column leaves in the order the pass reads.
    const __m128i in[8] = {
        _mm_loadu_si128(rows + 0), _mm_loadu_si128(rows + 2), _mm_loadu_si128(rows + 4),
        _mm_loadu_si128(rows + 6), _mm_loadu_si128(rows + 1), _mm_loadu_si128(rows + 3),
        _mm_loadu_si128(rows + 5), _mm_loadu_si128(rows + 7),
    };
    __m128i out[8];
    Transpose8x8(in, out);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(rows + r, out[r]);
    }
}

void InverseIctSse2::DescaleAndStore(const int16_t block[64], uint8_t* destination, size_t stride,
                                     uint8_t shift) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(block);
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i in[8];
    for (int r = 0; r < 8; ++r) {
        in[r] = _mm_sra_epi16(_mm_loadu_si128(rows + r), count);
    }
    __m128i out[8];
    Transpose8x8(in, out);
    const __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(kIctOutputBias));
    for (int y = 0; y < 8; y += 2) {
        const __m128i bytes = _mm_add_epi8(_mm_packs_epi16(out[y], out[y + 1]), bias);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + y * stride), bytes);
        _mm_storeh_pi(reinterpret_cast<__m64*>(destination + (y + 1) * stride),
                      _mm_castsi128_ps(bytes));
    }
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
