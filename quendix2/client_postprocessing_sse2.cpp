#include <emmintrin.h>

#include "quendix2/client_postprocessing.h"

namespace Velmora {
namespace quendix {
namespace ClientPostprocessingSse2 {

namespace {

// Four pixels in 32-bit lanes over their four luma samples.
//
// Toward white is toward black on the complements (255 - v == v ^ 0xFF for
// bytes), so both cases are C' = (n * C) / d on possibly complemented values,
// one select per pixel and no branch; a pixel left unchanged takes n = d = 1.
// The quotient is below 256 and, unless it is an integer, at least 1/255
// away from the next integer; the float rounding of n / d and of the product
// stays below 1e-4, so adding 1/1024 before truncating gives the exact integer
// quotient (and C itself for n = d = 1).
inline __m128i PostprocessFour(__m128i pixels, __m128i luma) {
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i one = _mm_set1_epi32(1);
    // l from two multiply-adds on 16-bit halves: (B, R) with (29, 77) and
    // (G, alpha) with (150, 0).
    const __m128i evenBytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i blueRed = _mm_and_si128(pixels, evenBytes);
    const __m128i greenAlpha = _mm_and_si128(_mm_srli_epi32(pixels, 8), evenBytes);
    const __m128i l =
        _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(blueRed, _mm_set1_epi32(77 << 16 | 29)),
                                     _mm_madd_epi16(greenAlpha, _mm_set1_epi32(150))),
                       8);
    const __m128i difference = _mm_sub_epi32(l, luma);
    const __m128i towardBlack = _mm_cmpgt_epi32(difference, one);
    const __m128i towardWhite = _mm_cmpgt_epi32(_mm_set1_epi32(-1), difference);
    const __m128i changed = _mm_or_si128(towardBlack, towardWhite);
    const __m128i flip = _mm_and_si128(towardWhite, byteMask);
    const __m128i numerator = _mm_or_si128(_mm_and_si128(changed, _mm_xor_si128(luma, flip)),
                                           _mm_andnot_si128(changed, one));
    const __m128i divisor = _mm_or_si128(_mm_and_si128(changed, _mm_xor_si128(l, flip)),
                                         _mm_andnot_si128(changed, one));
    const __m128 scale = _mm_div_ps(_mm_cvtepi32_ps(numerator), _mm_cvtepi32_ps(divisor));
    const __m128 bias = _mm_set1_ps(1.0f / 1024.0f);
    // The three channels complemented at once where the pixel goes toward
    // white, and complemented back after the quotients.
    const __m128i flipChannels = _mm_and_si128(towardWhite, _mm_set1_epi32(0x00FFFFFF));
    const __m128i flipped = _mm_xor_si128(pixels, flipChannels);
    auto quotient = [&](__m128i value) {
        const __m128 product = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(value, byteMask)), scale);
        return _mm_cvttps_epi32(_mm_add_ps(product, bias));
    };
    const __m128i result =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(quotient(_mm_srli_epi32(flipped, 16)), 16),
                                  _mm_slli_epi32(quotient(_mm_srli_epi32(flipped, 8)), 8)),
                     quotient(flipped));
    return _mm_or_si128(_mm_xor_si128(result, flipChannels),
                        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

}  // namespace

void PostprocessSegment(uint32_t* pixels, const uint8_t* luma) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i low = _mm_unpacklo_epi8(samples, zero);
    const __m128i high = _mm_unpackhi_epi8(samples, zero);
    const __m128i lanes[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int i = 0; i < 4; ++i) {
        __m128i* address = reinterpret_cast<__m128i*>(pixels + 4 * i);
        _mm_storeu_si128(address, PostprocessFour(_mm_loadu_si128(address), lanes[i]));
    }
}

}  // namespace ClientPostprocessingSse2
}  // namespace quendix
}  // namespace Velmora
