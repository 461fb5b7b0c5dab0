#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"

#include <mutex>

#include "quendix2/ycbcr_to_argb32/shared_colour_tables.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

uint8_t clampTable[768];
const uint8_t* const clampCentre = clampTable + 256;
uint8_t redTable[65536];
uint8_t blueTable[65536];
int16_t greenCrTable[256];
int16_t greenCbTable[256];

namespace {

std::mutex sharedTablesMutex;
// Set, under the mutex, only once every table is complete.
bool sharedTablesBuilt = false;

// Coefficients in units of 1/1024; each product is rounded to the nearest
// integer (ties upward) by adding 512 before the arithmetic shift.
int RoundedTerm(int coefficient, int chroma) {
    return (coefficient * (chroma - 128) + 512) >> 10;
}

// 4:4:4 (kPixelsPerSample 1) or 4:2:2 (2): each row has its own chroma row,
// and the green offset is formed once per chroma sample.
template <unsigned kPixelsPerSample>
void ConvertRows(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 unsigned width, unsigned height, size_t outStride, size_t yStride, size_t cStride,
                 const uint8_t* skipMask) {
    constexpr unsigned kSamples = 16 / kPixelsPerSample;  // chroma samples per macroblock row
    const unsigned mbCols = width / 16u;
    const unsigned rows = height & ~15u;
    for (unsigned r = 0; r < rows; ++r) {
        const uint8_t* mask = skipMask + mbCols * (r / 16);
        for (unsigned mb = 0; mb < mbCols; ++mb) {
            if (mask[mb]) {
                continue;
            }
            for (unsigned j = mb * kSamples; j < mb * kSamples + kSamples; ++j) {
                const unsigned cbj = cb[j];
                const unsigned crj = cr[j];
                const int gTerm = GreenOffset(cbj, crj);
                for (unsigned k = 0; k < kPixelsPerSample; ++k) {
                    const unsigned c = kPixelsPerSample * j + k;
                    out[c] = TableColour(y[c], cbj, crj, gTerm);
                }
            }
        }
        out += outStride;
        y += yStride;
        cb += cStride;
        cr += cStride;
    }
}

}  // namespace

YCbCr4xxToArgb32Native::YCbCr4xxToArgb32Native(ILogger* logger) : IYCbCr4xxToArgb32(logger) {
    InitSharedTables();
    LogPrintf(logger, "YCbCr420 to ARGB conversion is not accelerated.");
}

YCbCr4xxToArgb32Native::~YCbCr4xxToArgb32Native() = default;

uint16_t YCbCr4xxToArgb32Native::GetRequiredAlignment() {
    return 8;
}

void YCbCr4xxToArgb32Native::InitSharedTables() {
    std::lock_guard<std::mutex> lock(sharedTablesMutex);
    if (sharedTablesBuilt) {
        return;
    }
    for (int v = 0; v < 768; ++v) {
        clampTable[v] = static_cast<uint8_t>(v < 256 ? 0 : v < 512 ? v - 256 : 255);
    }
    for (int c = 0; c < 256; ++c) {
        const int redTerm = RoundedTerm(1403, c);
        const int blueTerm = RoundedTerm(1773, c);
        for (int y = 0; y < 256; ++y) {
            redTable[(y << 8) + c] = clampCentre[y + redTerm];
            blueTable[(y << 8) + c] = clampCentre[y + blueTerm];
        }
        greenCbTable[c] = static_cast<int16_t>(RoundedTerm(344, c));
        greenCrTable[c] = static_cast<int16_t>(RoundedTerm(714, c));
    }
    sharedTablesBuilt = true;
}

// All three conversions cover whole macroblocks only: a partial macroblock at
// the right or bottom edge (width or height not a multiple of 16, which no
// decoder produces) is neither read nor written, so nothing outside the
// rectangle or the mask is touched.

void YCbCr4xxToArgb32Native::Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                        const uint8_t* cr, uint16_t width, uint16_t height,
                                        size_t outStride, size_t yStride, size_t cStride,
                                        const uint8_t* skipMask) {
    ConvertRows<1>(out, y, cb, cr, width, height, outStride, yStride, cStride, skipMask);
}

void YCbCr4xxToArgb32Native::Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                        const uint8_t* cr, uint16_t width, uint16_t height,
                                        size_t outStride, size_t yStride, size_t cStride,
                                        const uint8_t* skipMask) {
    ConvertRows<2>(out, y, cb, cr, width, height, outStride, yStride, cStride, skipMask);
}

void YCbCr4xxToArgb32Native::Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb,
                                        const uint8_t* cr, uint16_t width, uint16_t height,
                                        size_t outStride, size_t yStride, size_t cStride,
                                        const uint8_t* skipMask) {
    const unsigned mbCols = width / 16u;
    const unsigned rows = height & ~15u;
    const size_t n = mbCols * 8u;
    if (crRow.size() < n) {
        // Allocate all three before replacing any, so that a failed
        // allocation leaves none of them counted as grown.
        std::vector<int16_t> newCr(n), newGTerm(n), newCb(n);
        crRow.swap(newCr);
        gTermRow.swap(newGTerm);
        cbRow.swap(newCb);
    }
    for (unsigned r = 0; r < rows; r += 2) {
        const uint8_t* mask = skipMask + mbCols * (r / 16);
        for (unsigned mb = 0; mb < mbCols; ++mb) {
            if (mask[mb]) {
                continue;
            }
            for (unsigned j = mb * 8; j < mb * 8 + 8; ++j) {
                crRow[j] = cr[j];
                cbRow[j] = cb[j];
                gTermRow[j] = static_cast<int16_t>(GreenOffset(cb[j], cr[j]));
            }
        }
        // Rows r and r + 1 lie in the same macroblock row and share the
        // chroma row and the mask bytes.
        for (unsigned half = 0; half < 2; ++half) {
            const uint8_t* yRow = y + half * yStride;
            uint32_t* outRow = out + half * outStride;
            for (unsigned mb = 0; mb < mbCols; ++mb) {
                if (mask[mb]) {
                    continue;
                }
                for (unsigned j = mb * 8; j < mb * 8 + 8; ++j) {
                    const unsigned crj = static_cast<unsigned>(crRow[j]);
                    const unsigned cbj = static_cast<unsigned>(cbRow[j]);
                    outRow[2 * j] = TableColour(yRow[2 * j], cbj, crj, gTermRow[j]);
                    outRow[2 * j + 1] = TableColour(yRow[2 * j + 1], cbj, crj, gTermRow[j]);
                }
            }
        }
        out += 2 * outStride;
        y += 2 * yStride;
        cb += cStride;
        cr += cStride;
    }
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
