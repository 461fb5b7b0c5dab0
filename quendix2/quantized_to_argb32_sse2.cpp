#include "quendix2/quantized_to_argb32_sse2.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

namespace Velmora {
namespace quendix {

namespace {

constexpr unsigned kMacroblockSize = 16;

// Four pixels in one register from the entries of two chroma values: pixels
// 0 and 1 from first, 2 and 3 from second, by the luma indices at luma.
// Narrower stores than these 16 bytes made the draw store-bound.
template <bool kMaskLuma>
inline __m128i FourPixels(const uint32_t* first, const uint32_t* second, const uint8_t* luma,
                          uint32_t lumaMask) {
    // The four indices in one load; the shifts run beside the table reads.
    uint32_t indices;
    // memcpy allows the load from any address. x86 is little-endian, so pixel 0's index lands in
    // the lowest byte, which is why entry shifts by 8 * i.
    std::memcpy(&indices, luma, sizeof(indices));
    if (kMaskLuma) {
        // The product copies the mask into each of the four bytes, without carries as long as it
        // fits one byte: 31 becomes 0x1F1F1F1F.
        indices &= lumaMask * 0x01010101u;
    }
    auto entry = [&](const uint32_t* entries, unsigned i) {
        return _mm_cvtsi32_si128(static_cast<int>(entries[(indices >> (8 * i)) & 0xFF]));
    };
    // The inner unpacks pair pixels 0 with 1 and 2 with 3; the outer one joins the low halves, so
    // memory receives them in the order 0, 1, 2, 3.
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(entry(first, 0), entry(first, 1)),
                              _mm_unpacklo_epi32(entry(second, 2), entry(second, 3)));
}

// Four pixels by their table positions.
inline __m128i FourPixels(const uint32_t* table, const uint16_t* positions) {
    // Nothing is masked here: the caller must pass positions already confined to the table.
    auto entry = [&](unsigned i) {
        return _mm_cvtsi32_si128(static_cast<int>(table[positions[i]]));
    };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(entry(0), entry(1)),
                              _mm_unpacklo_epi32(entry(2), entry(3)));
}

// 4:2:0 (kRows 2) and 4:2:2 (kRows 1): one macroblock's 16 pixels in each of
// the kRows rows over its 8 chroma values.
template <unsigned kRows, bool kMaskLuma>
inline void DrawHalfWidthSegment(const uint32_t* table, unsigned yBits, uint32_t lumaMask,
                                 uint32_t chromaMask, const uint16_t* chroma,
                                 const uint8_t* const* luma, uint32_t* const* out) {
    // j counts chroma values and 2 * j pixels: at j = 6, values 6 and 7 cover pixels 12 to 15.
    for (unsigned j = 0; j < kMacroblockSize / 2; j += 2) {
        // Both bases are formed outside the row loop, so in 4:2:0 the second row reuses them
        // without reading the chroma again.
        const uint32_t* first = table + ((chroma[j] & chromaMask) << yBits);
        const uint32_t* second = table + ((chroma[j + 1] & chromaMask) << yBits);
        for (unsigned row = 0; row < kRows; ++row) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[row] + 2 * j),
                             FourPixels<kMaskLuma>(first, second, luma[row] + 2 * j, lumaMask));
        }
    }
}

template <unsigned kRows>
void DrawHalfWidth(const uint32_t* table, unsigned yBits, unsigned cBits, uint32_t* origin,
                   size_t outStride, const uint8_t* yIndex, size_t yStride, const uint16_t* cIndex,
                   size_t cStride, uint16_t width, uint16_t height, const uint8_t* skipMask) {
    const uint32_t lumaMask = (1u << yBits) - 1;
    const uint32_t chromaMask = (1u << (2 * cBits)) - 1;
    const __m128i beyondWidth = _mm_set1_epi8(static_cast<char>(~lumaMask));
    const __m128i zero = _mm_setzero_si128();
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; r += kRows) {
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        const uint16_t* chroma = cIndex + (r / kRows) * cStride;
        const uint8_t* luma[kRows];
        uint32_t* out[kRows];
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            if (mask[k] != 0) {
                continue;
            }
            __m128i anyBits = zero;
            for (unsigned row = 0; row < kRows; ++row) {
                luma[row] = yIndex + (r + row) * yStride + k * kMacroblockSize;
                out[row] = origin + (r + row) * outStride + k * kMacroblockSize;
                anyBits = _mm_or_si128(
                    anyBits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[row])));
            }
            // After a skipped macroblock the processor loses the pattern
            // of the reads: this column's indices of the next rows, read
            // next, are asked for now and arrive while the rest of these
            // rows is drawn (their lines are often in another core's
            // cache, where a pool worker decoded them).
            if (k != 0 && mask[k - 1] != 0 && r + kRows < rows) {
                for (unsigned row = 0; row < kRows; ++row) {
                    _mm_prefetch(reinterpret_cast<const char*>(luma[row] + kRows * yStride),
                                 _MM_HINT_T0);
                }
                _mm_prefetch(
                    reinterpret_cast<const char*>(chroma + cStride + k * (kMacroblockSize / 2)),
                    _MM_HINT_T0);
            }
            const bool withinWidth = _mm_movemask_epi8(_mm_cmpeq_epi8(
                                         _mm_and_si128(anyBits, beyondWidth), zero)) == 0xFFFF;
            const uint16_t* segmentChroma = chroma + k * (kMacroblockSize / 2);
            if (withinWidth) {
                DrawHalfWidthSegment<kRows, false>(table, yBits, lumaMask, chromaMask,
                                                   segmentChroma, luma, out);
            } else {
                DrawHalfWidthSegment<kRows, true>(table, yBits, lumaMask, chromaMask, segmentChroma,
                                                  luma, out);
            }
        }
    }
}

// 4:4:4: the positions (chroma value << yBits) + luma index of 8 pixels are
// formed in 16-bit lanes (below 2^16 for every pair of widths), both indices
// masked to their widths.
void DrawFullWidth(const uint32_t* table, unsigned yBits, unsigned cBits, uint32_t* origin,
                   size_t outStride, const uint8_t* yIndex, size_t yStride, const uint16_t* cIndex,
                   size_t cStride, uint16_t width, uint16_t height, const uint8_t* skipMask) {
    const __m128i lumaMask = _mm_set1_epi16(static_cast<short>((1u << yBits) - 1));
    const __m128i chromaMask = _mm_set1_epi16(static_cast<short>((1u << (2 * cBits)) - 1));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(yBits));
    const __m128i zero = _mm_setzero_si128();
    const unsigned macroblockColumns = width / kMacroblockSize;
    const unsigned rows = height & ~(kMacroblockSize - 1);
    for (unsigned r = 0; r < rows; ++r) {
        const uint8_t* mask =
            skipMask + static_cast<size_t>(macroblockColumns) * (r / kMacroblockSize);
        const uint8_t* luma = yIndex + r * yStride;
        const uint16_t* chroma = cIndex + r * cStride;
        uint32_t* out = origin + r * outStride;
        for (unsigned k = 0; k < macroblockColumns; ++k) {
            if (mask[k] != 0) {
                continue;
            }
            const unsigned x = k * kMacroblockSize;
            // As in the half-width draw: after a skipped macroblock, the
            // next row of this column is asked for ahead of its use.
            if (k != 0 && mask[k - 1] != 0 && r + 1 < rows) {
                _mm_prefetch(reinterpret_cast<const char*>(luma + yStride + x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(chroma + cStride + x), _MM_HINT_T0);
            }
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
            const __m128i lumaHalves[2] = {_mm_unpacklo_epi8(samples, zero),
                                           _mm_unpackhi_epi8(samples, zero)};
            for (unsigned half = 0; half < 2; ++half) {
                const __m128i values =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x + 8 * half));
                const __m128i positions =
                    _mm_or_si128(_mm_sll_epi16(_mm_and_si128(values, chromaMask), shift),
                                 _mm_and_si128(lumaHalves[half], lumaMask));
                // The positions go through memory: reading them back costs less
                // than moving them to general registers and shifting them apart.
                alignas(16) uint16_t positionsRead[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(positionsRead), positions);
                uint32_t* target = out + x + 8 * half;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                                 FourPixels(table, positionsRead));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4),
                                 FourPixels(table, positionsRead + 4));
            }
        }
    }
}

}  // namespace

QuantizedToArgb32Sse2::QuantizedToArgb32Sse2() = default;

QuantizedToArgb32Sse2::~QuantizedToArgb32Sse2() = default;

void QuantizedToArgb32Sse2::Draw(const ChromaFormat& format, const uint32_t* table,
                                 uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint32_t* out,
                                 size_t outStride, const uint8_t* yIndex, size_t yStride,
                                 const uint16_t* cIndex, size_t cStride, uint16_t width,
                                 uint16_t height, const uint8_t* skipMask) {
    // 4:2:2 differs from 4:2:0 only in having one luma row per chroma row, so the two share a
    // template.
    switch (format.layout) {
        case ChromaFormat::Layout::Yuv420:
            DrawHalfWidth<2>(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                             yStride, cIndex, cStride, width, height, skipMask);
            break;
        case ChromaFormat::Layout::Yuv422:
            DrawHalfWidth<1>(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                             yStride, cIndex, cStride, width, height, skipMask);
            break;
        case ChromaFormat::Layout::Yuv444:
            DrawFullWidth(table, uiYValueSizeBits, uiCValueSizeBits, out, outStride, yIndex,
                          yStride, cIndex, cStride, width, height, skipMask);
            break;
        default:
            break;  // no chroma grid: nothing to draw
    }
}

}  // namespace quendix
}  // namespace Velmora
