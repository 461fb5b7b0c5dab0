#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"

#include <emmintrin.h>

#include <cstring>

#include "quendix2/ycbcr_to_argb32/vector_colour_constants.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

namespace {

using namespace VectorColour;

// The three chroma terms of 8 pixels, in 16-bit lanes.
struct Terms {
    __m128i red;
    __m128i green;
    __m128i blue;
};

// cb and cr hold one sample 0..255 per 16-bit lane.
inline Terms ChromaTerms(__m128i cb, __m128i cr) {
    const __m128i offset = _mm_set1_epi16(kChromaOffset);
    const __m128i cbScaled = _mm_slli_epi16(_mm_sub_epi16(cb, offset), kChromaShift);
    const __m128i crScaled = _mm_slli_epi16(_mm_sub_epi16(cr, offset), kChromaShift);
    Terms terms;
    terms.red = _mm_mulhi_epi16(crScaled, _mm_set1_epi16(kCrToRed));
    terms.green = _mm_adds_epi16(_mm_mulhi_epi16(crScaled, _mm_set1_epi16(kCrToGreen)),
                                 _mm_mulhi_epi16(cbScaled, _mm_set1_epi16(kCbToGreen)));
    terms.blue = _mm_mulhi_epi16(cbScaled, _mm_set1_epi16(kCbToBlue));
    return terms;
}

// Adds the terms to 8 luma samples, clamps to bytes and stores 8 pixels in
// the memory order B, G, R, 0xFF.
inline void StorePixels(uint32_t* out, __m128i luma, const Terms& terms) {
    const __m128i red = _mm_adds_epi16(luma, terms.red);
    const __m128i green = _mm_adds_epi16(luma, terms.green);
    const __m128i blue = _mm_adds_epi16(luma, terms.blue);
    const __m128i blueRed = _mm_packus_epi16(blue, red);                         // B0..7 R0..7
    const __m128i greenAlpha = _mm_packus_epi16(green, _mm_set1_epi16(kAlpha));  // G0..7 FF..
    const __m128i blueGreen = _mm_unpacklo_epi8(blueRed, greenAlpha);            // B G B G ..
    const __m128i redAlpha = _mm_unpackhi_epi8(blueRed, greenAlpha);             // R FF R FF ..
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, redAlpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(blueGreen, redAlpha));
}

// 8 samples widened to 16-bit lanes.
inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// 4 samples, each repeated for the two pixels it serves, in 16-bit lanes.
inline __m128i Load4Doubled(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, sizeof(word));
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(bytes, bytes), _mm_setzero_si128());
}

// Chroma for the 8 pixels from column c of a chroma row: 8 samples, or in
// 4:2:0 and 4:2:2 (kHalfWidth) 4 samples each serving two pixels.
template <bool kHalfWidth>
inline __m128i LoadChroma(const uint8_t* row, unsigned c) {
    if constexpr (kHalfWidth) {
        return Load4Doubled(row + c / 2);
    } else {
        return Load8(row + c);
    }
}

// The walk of all three formats, 8 pixels per step: each step reads its mask
// byte, and a masked byte skips the whole 16 pixels of the macroblock. A
// chroma row serves kRowsPerChromaRow luma rows (2 in 4:2:0, which lie in one
// macroblock row): each step converts the pixels of all of them from one
// computation of the chroma terms, the same pixels as a row-by-row walk.
template <bool kHalfWidth, unsigned kRowsPerChromaRow>
void ConvertRows(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 unsigned width, unsigned height, size_t outStride, size_t yStride, size_t cStride,
                 const uint8_t* skipMask) {
    const unsigned mbCols = width / 16u;
    const unsigned columns = mbCols * 16;
    const unsigned rows = height & ~15u;
    for (unsigned r = 0; r < rows; r += kRowsPerChromaRow) {
        const uint8_t* mask = skipMask + mbCols * (r / 16);
        for (unsigned c = 0; c < columns;) {
            if (mask[c / 16]) {
                c += 16;
                continue;
            }
            const Terms terms =
                ChromaTerms(LoadChroma<kHalfWidth>(cb, c), LoadChroma<kHalfWidth>(cr, c));
            for (unsigned k = 0; k < kRowsPerChromaRow; ++k) {
                StorePixels(out + k * outStride + c, Load8(y + k * yStride + c), terms);
            }
            c += 8;
        }
        out += kRowsPerChromaRow * outStride;
        y += kRowsPerChromaRow * yStride;
        cb += cStride;
        cr += cStride;
    }
}

}  // namespace

YCbCr4xxToArgb32Sse2::YCbCr4xxToArgb32Sse2(ILogger* logger) : IYCbCr4xxToArgb32(logger) {
    LogPrintf(logger, "YCbCr420 to ARGB conversion is SSE2 accelerated.");
}

YCbCr4xxToArgb32Sse2::~YCbCr4xxToArgb32Sse2() = default;

uint16_t YCbCr4xxToArgb32Sse2::GetRequiredAlignment() {
    return 16;
}

// Whole macroblocks only: a partial macroblock at the right or bottom edge
// (outside the contract) is neither read nor written.

void YCbCr4xxToArgb32Sse2::Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    ConvertRows<false, 1>(out, y, cb, cr, width, height, outStride, yStride, cStride, skipMask);
}

void YCbCr4xxToArgb32Sse2::Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    ConvertRows<true, 1>(out, y, cb, cr, width, height, outStride, yStride, cStride, skipMask);
}

void YCbCr4xxToArgb32Sse2::Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                      const uint8_t* cr, uint16_t width, uint16_t height,
                                      size_t outStride, size_t yStride, size_t cStride,
                                      const uint8_t* skipMask) {
    ConvertRows<true, 2>(out, y, cb, cr, width, height, outStride, yStride, cStride, skipMask);
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
