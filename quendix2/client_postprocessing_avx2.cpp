#include <immintrin.h>

#include "quendix2/client_postprocessing.h"

namespace Velmora {
namespace quendix {
namespace ClientPostprocessingAvx2 {

namespace {

// Eight pixels in 32-bit lanes over their eight luma samples; the arithmetic
// of the SSE2 kernel (toward white as toward black on the complements, one
// float quotient, a bias of 1/1024 before truncating) on twice the lanes.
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
    const __m256i flip = _mm256_and_si256(towardWhite, byteMask);
    const __m256i numerator = _mm256_blendv_epi8(one, _mm256_xor_si256(luma, flip), changed);
    const __m256i divisor = _mm256_blendv_epi8(one, _mm256_xor_si256(l, flip), changed);
    const __m256 scale = _mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(divisor));
    const __m256 bias = _mm256_set1_ps(1.0f / 1024.0f);
    // The three channels complemented at once where the pixel goes toward
    // white, and complemented back after the quotients.
    const __m256i flipChannels = _mm256_and_si256(towardWhite, _mm256_set1_epi32(0x00FFFFFF));
    const __m256i flipped = _mm256_xor_si256(pixels, flipChannels);
    auto quotient = [&](__m256i value) {
        const __m256 product =
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(value, byteMask)), scale);
        return _mm256_cvttps_epi32(_mm256_add_ps(product, bias));
    };
    const __m256i result = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(quotient(_mm256_srli_epi32(flipped, 16)), 16),
                        _mm256_slli_epi32(quotient(_mm256_srli_epi32(flipped, 8)), 8)),
        quotient(flipped));
    return _mm256_or_si256(_mm256_xor_si256(result, flipChannels),
                           _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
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
