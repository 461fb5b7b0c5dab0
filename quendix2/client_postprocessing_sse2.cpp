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
// one select per pixel and no branch. Each quotient is one unsigned 16-bit
// high multiply by the pixel's reciprocal S = floor(n * 65536 / d) + 1, with
// S from one float division (ClientPostprocessingQuotient gives the
// arithmetic and why it is exact). Pixels left unchanged are selected back
// from the input.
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
    // n and d, complemented toward white; d at least 1 also in the lanes left
    // unchanged, so that no lane divides by zero.
    const __m128i flip = _mm_and_si128(towardWhite, byteMask);
    const __m128i numerator = _mm_xor_si128(luma, flip);
    const __m128i divisor = _mm_or_si128(_mm_xor_si128(l, flip), _mm_andnot_si128(changed, one));
    const __m128i reciprocal =
        _mm_add_epi32(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(numerator, 16)),
                                                  _mm_cvtepi32_ps(divisor))),
                      one);
    // S in both 16-bit halves of its lane, against (B, R) and (G, alpha).
    const __m128i doubled = _mm_or_si128(reciprocal, _mm_slli_epi32(reciprocal, 16));
    const __m128i flipChannels = _mm_and_si128(towardWhite, evenBytes);
    const __m128i evenQuotients = _mm_mulhi_epu16(_mm_xor_si128(blueRed, flipChannels), doubled);
    const __m128i oddQuotients = _mm_mulhi_epu16(_mm_xor_si128(greenAlpha, flipChannels), doubled);
    // Every quotient is below 256. Complementing the whole lane toward white
    // restores the channels; alpha is set to 0xFF either way.
    const __m128i result = _mm_or_si128(
        _mm_xor_si128(_mm_or_si128(evenQuotients, _mm_slli_epi32(oddQuotients, 8)), towardWhite),
        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_or_si128(_mm_and_si128(changed, result), _mm_andnot_si128(changed, pixels));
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
