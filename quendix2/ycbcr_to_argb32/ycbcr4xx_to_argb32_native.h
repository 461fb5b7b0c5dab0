#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quendix2/ycbcr_to_argb32/iycbcr4xx_to_argb32.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

// The plain converter: every pixel is the table colour of its (Y, Cb, Cr),
// read from the shared tables (see shared_colour_tables.h) without any
// multiplication.
class YCbCr4xxToArgb32Native : public IYCbCr4xxToArgb32 {
public:
    // Builds the shared tables if needed, then logs "YCbCr420 to ARGB
    // conversion is not accelerated.".
    explicit YCbCr4xxToArgb32Native(ILogger* logger);
    ~YCbCr4xxToArgb32Native() override;

    uint16_t GetRequiredAlignment() override;
    // Uses the row buffers: one object must not run two Convert420 at once.
    void Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;
    void Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;
    void Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                    size_t cStride, const uint8_t* skipMask) override;

    // Builds the shared colour tables under sharedTablesMutex unless they are
    // built already; any number of threads may call it at any time. Takes no
    // other lock (callers may hold quantizedTablesMutex).
    static void InitSharedTables();

private:
    // Per chroma position of the chroma row being converted in 4:2:0: Cr, the
    // green offset greenCrTable[Cr] + greenCbTable[Cb], and Cb. They grow
    // together and never shrink.
    std::vector<int16_t> crRow;
    std::vector<int16_t> gTermRow;
    std::vector<int16_t> cbRow;
};

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
