#include <immintrin.h>

#include "quendix2/client_postprocessing.h"

namespace Velmora {
namespace quendix {
namespace ClientPostprocessingAvx2 {

namespace {

// Eight pixels in 32-bit lanes over their eight luma samples, with the
// arithmetic of ClientPostprocessingQuotient: toward white is toward black on
// the complements, each channel quotient is one unsigned 16-bit high multiply
// by the pixel's reciprocal S = floor(n * 65536 / d) + 1, and S comes from one
// float division. Pixels left unchanged are blended back from the input.
inline __m256i PostprocessEight(__m256i pixels, __m256i luma) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i one = _mm256_set1_epi32(1);
    // l from two multiply-adds on 16-bit halves: (B, R) with (29, 77) and
    // (G, alpha) with (150, 0).
    const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_and_si256(pixels, evenBytes);
    const __m256i greenAlpha = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), evenBytes);
    const __m256i l = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi32(77 << 16 | 29)),
                         _mm256_madd_epi16(greenAlpha, _mm256_set1_epi32(150))),
        8);
    const __m256i difference = _mm256_sub_epi32(l, luma);
    const __m256i towardBlack = _mm256_cmpgt_epi32(difference, one);
    const __m256i towardWhite = _mm256_cmpgt_epi32(_mm256_set1_epi32(-1), difference);
    const __m256i changed = _mm256_or_si256(towardBlack, towardWhite);
    // n and d, complemented toward white; d at least 1 also in the lanes left
    // unchanged, so that no lane divides by zero.
    const __m256i flip = _mm256_and_si256(towardWhite, byteMask);
    const __m256i numerator = _mm256_xor_si256(luma, flip);
    const __m256i divisor = _mm256_max_epi32(_mm256_xor_si256(l, flip), one);
    const __m256i reciprocal = _mm256_add_epi32(
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(numerator, 16)),
                                          _mm256_cvtepi32_ps(divisor))),
        one);
    // S in both 16-bit halves of its lane, against (B, R) and (G, alpha).
    const __m256i doubled = _mm256_shuffle_epi8(
        reciprocal, _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1,
                                     4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
    const __m256i flipChannels = _mm256_and_si256(towardWhite, evenBytes);
    const __m256i evenQuotients =
        _mm256_mulhi_epu16(_mm256_xor_si256(blueRed, flipChannels), doubled);
    const __m256i oddQuotients =
        _mm256_mulhi_epu16(_mm256_xor_si256(greenAlpha, flipChannels), doubled);
    // Every quotient is below 256. Complementing the whole lane toward white
    // restores the channels; alpha is set to 0xFF either way.
    const __m256i result = _mm256_or_si256(
        _mm256_xor_si256(_mm256_or_si256(evenQuotients, _mm256_slli_epi32(oddQuotients, 8)),
                         towardWhite),
        _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm256_blendv_epi8(pixels, result, changed);
}

}  // namespace

void PostprocessSegment(uint32_t* pixels, const uint8_t* luma) {
    for (int i = 0; i < 2; ++i) {
        const __m256i samples =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + 8 * i)));
        __m256i* address = reinterpret_cast<__m256i*>(pixels + 8 * i);
        _mm256_storeu_si256(address, PostprocessEight(_mm256_loadu_si256(address), samples));
    }
}

}  // namespace ClientPostprocessingAvx2
}  // namespace quendix
}  // namespace Velmora
