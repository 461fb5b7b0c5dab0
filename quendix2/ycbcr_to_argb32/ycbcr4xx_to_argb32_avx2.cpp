// The AVX2 kernels of YCbCr4xxToArgb32Avx2, compiled with -mavx2 like every
// file named *_avx2.cpp: it includes nothing beyond <immintrin.h> and the
// converter's own headers, uses no library code, and keeps its helpers in the
// Avx2 namespace with internal linkage, so no AVX2 copy of a shared inline
// function can end up in code that runs on processors without AVX2.
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"

#include <immintrin.h>

#include "quendix2/ycbcr_to_argb32/vector_colour_constants.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {
namespace Avx2 {
namespace {

using namespace VectorColour;

// The three chroma terms of 16 pixels, in 16-bit lanes: the low 128-bit half
// for pixels 0..7 of the step, the high half for pixels 8..15.
struct Terms {
    __m256i red;
    __m256i green;
    __m256i blue;
};

// cb and cr hold one sample 0..255 per 16-bit lane.
inline Terms ChromaTerms(__m256i cb, __m256i cr) {
    const __m256i offset = _mm256_set1_epi16(kChromaOffset);
    const __m256i cbScaled = _mm256_slli_epi16(_mm256_sub_epi16(cb, offset), kChromaShift);
    const __m256i crScaled = _mm256_slli_epi16(_mm256_sub_epi16(cr, offset), kChromaShift);
    Terms terms;
    terms.red = _mm256_mulhi_epi16(crScaled, _mm256_set1_epi16(kCrToRed));
    terms.green = _mm256_adds_epi16(_mm256_mulhi_epi16(crScaled, _mm256_set1_epi16(kCrToGreen)),
                                    _mm256_mulhi_epi16(cbScaled, _mm256_set1_epi16(kCbToGreen)));
    terms.blue = _mm256_mulhi_epi16(cbScaled, _mm256_set1_epi16(kCbToBlue));
    return terms;
}

// Adds the terms to 16 luma samples, clamps to bytes and stores 16 pixels in
// the memory order B, G, R, 0xFF. The packs and interleaves work inside each
// 128-bit half; one reorder of the halves puts the pixels in order.
inline void StorePixels(uint32_t* out, __m256i luma, const Terms& terms) {
    const __m256i red = _mm256_adds_epi16(luma, terms.red);
    const __m256i green = _mm256_adds_epi16(luma, terms.green);
    const __m256i blue = _mm256_adds_epi16(luma, terms.blue);
    const __m256i blueRed = _mm256_packus_epi16(blue, red);  // B0..7 R0..7
    const __m256i greenAlpha = _mm256_packus_epi16(green, _mm256_set1_epi16(kAlpha));  // G0..7 FF..
    const __m256i blueGreen = _mm256_unpacklo_epi8(blueRed, greenAlpha);               // B G B G ..
    const __m256i redAlpha = _mm256_unpackhi_epi8(blueRed, greenAlpha);  // R FF R FF ..
    const __m256i first = _mm256_unpacklo_epi16(blueGreen, redAlpha);    // pixels 0..3, 8..11
    const __m256i second = _mm256_unpackhi_epi16(blueGreen, redAlpha);   // pixels 4..7, 12..15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_permute2x128_si256(first, second, 0x31));
}

// 16 samples widened to 16-bit lanes.
inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 8 samples, each repeated for the two pixels it serves, in 16-bit lanes:
// widened to 32 bits, then copied into the upper half of each 32-bit lane.
inline __m256i Load8Doubled(const uint8_t* p) {
    const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_or_si256(wide, _mm256_slli_epi32(wide, 16));
}

// Chroma for the 16 pixels from column c of a chroma row: 16 samples, or in
// 4:2:0 and 4:2:2 (kHalfWidth) 8 samples each serving two pixels.
template <bool kHalfWidth>
inline __m256i LoadChroma(const uint8_t* row, unsigned c) {
    if constexpr (kHalfWidth) {
        return Load8Doubled(row + c / 2);
    } else {
        return Load16(row + c);
    }
}

// The walk of all three formats, 16 pixels and one mask byte per step. A
// chroma row serves kRowsPerChromaRow luma rows (2 in 4:2:0, which lie in one
// macroblock row): each step converts the pixels of all of them from one
// computation of the chroma terms, the same pixels as a row-by-row walk.
template <bool kHalfWidth, unsigned kRowsPerChromaRow>
void ConvertRows(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 unsigned width, unsigned height, size_t outStride, size_t yStride, size_t cStride,
                 const uint8_t* skipMask) {
    const unsigned mbCols = width / 16u;
    const unsigned rows = height & ~15u;
    for (unsigned r = 0; r < rows; r += kRowsPerChromaRow) {
        const uint8_t* mask = skipMask + mbCols * (r / 16);
        for (unsigned mb = 0; mb < mbCols; ++mb) {
            if (mask[mb]) {
                continue;
            }
            const unsigned c = 16 * mb;
            const Terms terms =
                ChromaTerms(LoadChroma<kHalfWidth>(cb, c), LoadChroma<kHalfWidth>(cr, c));
            for (unsigned k = 0; k < kRowsPerChromaRow; ++k) {
                StorePixels(out + k * outStride + c, Load16(y + k * yStride + c), terms);
            }
        }
        out += kRowsPerChromaRow * outStride;
        y += kRowsPerChromaRow * yStride;
        cb += cStride;
        cr += cStride;
    }
}

}  // namespace
}  // namespace Avx2

// Whole macroblocks only: a partial macroblock at the right or bottom edge
// (outside the contract) is neither read nor written.

void YCbCr4xxToArgb32Avx2::Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    Avx2::ConvertRows<false, 1>(out, y, cb, cr, width, height, outStride, yStride, cStride,
                                skipMask);
}

void YCbCr4xxToArgb32Avx2::Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    Avx2::ConvertRows<true, 1>(out, y, cb, cr, width, height, outStride, yStride, cStride,
                               skipMask);
}

void YCbCr4xxToArgb32Avx2::Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    Avx2::ConvertRows<true, 2>(out, y, cb, cr, width, height, outStride, yStride, cStride,
                               skipMask);
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
