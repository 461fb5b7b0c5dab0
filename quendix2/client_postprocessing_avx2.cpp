// The AVX2 kernel of ClientPostprocessingAvx2, compiled with -mavx2 like every
// file named *_avx2.cpp: it includes nothing beyond <immintrin.h> and its own
// header, and keeps its helper in the Avx2 namespace with internal linkage.
#include "quendix2/client_postprocessing_avx2.h"

#include <immintrin.h>

namespace Velmora {
namespace quendix {
namespace Avx2 {
namespace {

// Eight pixels in 32-bit lanes over their eight luma samples, with the
// arithmetic of ClientPostprocessingQuotient: toward white is toward black on
// the complements (255 - v == v ^ 0xFF for bytes), so both cases are
// C' = (n * C) / d, each channel quotient is an unsigned 16-bit high multiply
// by the pixel's reciprocal S = floor(n * 65536 / d) + 1, and S comes from
// one float division. The channels stay in place: (B, R) as the low bytes of
// the two 16-bit halves of the lane, (G, alpha) as their high bytes. Pixels
// left unchanged are blended back from the input.
inline __m256i PostprocessEight(__m256i pixels, __m256i luma) {
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i highBytes = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m256i one = _mm256_set1_epi32(1);
    // l: (B, R) times (29, 77) in one multiply-add, and 150 G as the high
    // half of (G << 8) * (150 << 8); alpha meets a zero weight.
    const __m256i weightedSum = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_and_si256(pixels, lowBytes), _mm256_set1_epi32(77 << 16 | 29)),
        _mm256_mulhi_epu16(_mm256_and_si256(pixels, highBytes), _mm256_set1_epi32(150 << 8)));
    const __m256i l = _mm256_srli_epi32(weightedSum, 8);
    const __m256i difference = _mm256_sub_epi32(l, luma);
    const __m256i towardWhite = _mm256_cmpgt_epi32(_mm256_set1_epi32(-1), difference);
    const __m256i changed = _mm256_or_si256(_mm256_cmpgt_epi32(difference, one), towardWhite);
    // n and d, complemented toward white; d at least 1 also in the lanes left
    // unchanged, so that no lane divides by zero.
    const __m256i flip = _mm256_and_si256(towardWhite, _mm256_set1_epi32(0xFF));
    const __m256i numerator = _mm256_xor_si256(luma, flip);
    const __m256i divisor = _mm256_max_epi32(_mm256_xor_si256(l, flip), one);
    const __m256i reciprocal = _mm256_add_epi32(
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(numerator, 16)),
                                          _mm256_cvtepi32_ps(divisor))),
        one);
    // S in both 16-bit halves of its lane.
    const __m256i doubled = _mm256_shuffle_epi8(
        reciprocal, _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1,
                                     4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
    // The channels complemented toward white (alpha too, which is set below).
    // A low byte c gives (c * S) >> 16 directly; a high byte gives
    // ((c << 8) * S) >> 16, whose high byte is (c * S) >> 16.
    const __m256i flipped = _mm256_xor_si256(pixels, towardWhite);
    const __m256i quotients = _mm256_or_si256(
        _mm256_mulhi_epu16(_mm256_and_si256(flipped, lowBytes), doubled),
        _mm256_and_si256(_mm256_mulhi_epu16(_mm256_and_si256(flipped, highBytes), doubled),
                         highBytes));
    const __m256i result = _mm256_or_si256(_mm256_xor_si256(quotients, towardWhite),
                                           _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm256_blendv_epi8(pixels, result, changed);
}

}  // namespace
}  // namespace Avx2

void ClientPostprocessingAvx2::PostprocessRow(uint32_t* pixels, const uint8_t* luma,
                                              const uint8_t* skipMask, unsigned segments) {
    for (unsigned k = 0; k < segments; ++k) {
        if (skipMask[k] != 0) {
            continue;
        }
        for (unsigned i = 16 * k; i < 16 * k + 16; i += 8) {
            const __m256i samples =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + i)));
            __m256i* address = reinterpret_cast<__m256i*>(pixels + i);
            _mm256_storeu_si256(address,
                                Avx2::PostprocessEight(_mm256_loadu_si256(address), samples));
        }
    }
}

}  // namespace quendix
}  // namespace Velmora
