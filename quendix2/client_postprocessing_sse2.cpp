#include "quendix2/client_postprocessing_sse2.h"

#include <emmintrin.h>

namespace Velmora {
namespace quendix {

namespace {

// Four pixels in 32-bit lanes over their four luma samples.
//
// Toward white is toward black on the complements (255 - v == v ^ 0xFF for
// bytes), so both cases are C' = (n * C) / d on possibly complemented values,
// one select per pixel and no branch. Each channel quotient is an unsigned
// 16-bit high multiply by the pixel's reciprocal S = floor(n * 65536 / d) + 1,
// with S from one float division (ClientPostprocessingQuotient gives the
// arithmetic and why it is exact). The channels stay in place: (B, R) as the
// low bytes of the two 16-bit halves of the lane, (G, alpha) as their high
// bytes. Pixels left unchanged are selected back from the input.
inline __m128i PostprocessFour(__m128i pixels, __m128i luma) {
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i highBytes = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i one = _mm_set1_epi32(1);
    // l: (B, R) times (29, 77) in one multiply-add, and 150 G as the high
    // half of (G << 8) * (150 << 8); alpha meets a zero weight.
    const __m128i weightedSum = _mm_add_epi32(
        _mm_madd_epi16(_mm_and_si128(pixels, lowBytes), _mm_set1_epi32(77 << 16 | 29)),
        _mm_mulhi_epu16(_mm_and_si128(pixels, highBytes), _mm_set1_epi32(150 << 8)));
    const __m128i l = _mm_srli_epi32(weightedSum, 8);
    const __m128i difference = _mm_sub_epi32(l, luma);
    const __m128i towardWhite = _mm_cmpgt_epi32(_mm_set1_epi32(-1), difference);
    const __m128i changed = _mm_or_si128(_mm_cmpgt_epi32(difference, one), towardWhite);
    // n and d, complemented toward white; d at least 1 also in the lanes left
    // unchanged, so that no lane divides by zero.
    const __m128i flip = _mm_and_si128(towardWhite, _mm_set1_epi32(0xFF));
    const __m128i numerator = _mm_xor_si128(luma, flip);
    const __m128i divisor = _mm_or_si128(_mm_xor_si128(l, flip), _mm_andnot_si128(changed, one));
    const __m128i reciprocal =
        _mm_add_epi32(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(numerator, 16)),
                                                  _mm_cvtepi32_ps(divisor))),
                      one);
    // S in both 16-bit halves of its lane.
    const __m128i doubled = _mm_or_si128(reciprocal, _mm_slli_epi32(reciprocal, 16));
    // The channels complemented toward white (alpha too, which is set below).
    // A low byte c gives (c * S) >> 16 directly; a high byte gives
    // ((c << 8) * S) >> 16, whose high byte is (c * S) >> 16.
    const __m128i flipped = _mm_xor_si128(pixels, towardWhite);
    const __m128i quotients = _mm_or_si128(
        _mm_mulhi_epu16(_mm_and_si128(flipped, lowBytes), doubled),
        _mm_and_si128(_mm_mulhi_epu16(_mm_and_si128(flipped, highBytes), doubled), highBytes));
    // Complementing the whole lane back restores the channels toward white.
    const __m128i result = _mm_or_si128(_mm_xor_si128(quotients, towardWhite),
                                        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_or_si128(_mm_and_si128(changed, result), _mm_andnot_si128(changed, pixels));
}

}  // namespace

ClientPostprocessingSse2::ClientPostprocessingSse2() = default;

ClientPostprocessingSse2::~ClientPostprocessingSse2() = default;

void ClientPostprocessingSse2::PostprocessRow(uint32_t* pixels, const uint8_t* luma,
                                              const uint8_t* skipMask, unsigned segments) {
    const __m128i zero = _mm_setzero_si128();
    for (unsigned k = 0; k < segments; ++k) {
        if (skipMask[k] != 0) {
            continue;
        }
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 16 * k));
        const __m128i low = _mm_unpacklo_epi8(samples, zero);
        const __m128i high = _mm_unpackhi_epi8(samples, zero);
        const __m128i lanes[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int i = 0; i < 4; ++i) {
            __m128i* address = reinterpret_cast<__m128i*>(pixels + 16 * k + 4 * i);
            _mm_storeu_si128(address, PostprocessFour(_mm_loadu_si128(address), lanes[i]));
        }
    }
}

}  // namespace quendix
}  // namespace Velmora
