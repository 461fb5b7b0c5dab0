#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

// Converts full-range 8-bit YCbCr planes of one update rectangle to 32-bit
// pixels 0xFFRRGGBB.
//
// Geometry: pixel (r, c) is out[r * outStride + c] (outStride in pixels),
// luma y[r * yStride + c] (bytes); both chroma planes use cStride (bytes). In
// 4:2:0 chroma row r / 2 serves luma rows r and r + 1 and chroma sample j
// serves pixels 2j and 2j + 1; in 4:2:2 the same horizontally, one chroma row
// per luma row; in 4:4:4 one sample per pixel. width and height are multiples
// of 16. A non-zero skipMask[(width / 16) * (r / 16) + c / 16] leaves that
// macroblock's 256 output pixels unwritten and its samples unread.
class IYCbCr4xxToArgb32 {
public:
    explicit IYCbCr4xxToArgb32(ILogger* logger) : logger(logger) {}
    virtual ~IYCbCr4xxToArgb32() = default;

    // Byte alignment with which planes handed to this converter are best
    // allocated (loads and stores are unaligned, so this is for speed only).
    virtual uint16_t GetRequiredAlignment() = 0;
    virtual void Convert420(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                            uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                            size_t cStride, const uint8_t* skipMask) = 0;
    virtual void Convert422(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                            uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                            size_t cStride, const uint8_t* skipMask) = 0;
    virtual void Convert444(uint32_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                            uint16_t width, uint16_t height, size_t outStride, size_t yStride,
                            size_t cStride, const uint8_t* skipMask) = 0;

protected:
    ILogger* logger;
};

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
