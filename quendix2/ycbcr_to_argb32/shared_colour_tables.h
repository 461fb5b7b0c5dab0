#pragma once

#include <cstdint>

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

// The process-wide tables of the table colour, built once by
// YCbCr4xxToArgb32Native::InitSharedTables and only read afterwards. Read
// them only after InitSharedTables has returned.
//
// Table colour of (Y, Cb, Cr):
//   R = redTable[(Y << 8) + Cr]
//   G = clampCentre[Y - (greenCrTable[Cr] + greenCbTable[Cb])]
//   B = blueTable[(Y << 8) + Cb]

// 0 for entries 0..255, v at 256 + v, 255 for entries 512..767.
extern uint8_t clampTable[768];
// clampTable + 256: clampCentre[v] for v = -256..511 is v clamped to 0..255.
extern const uint8_t* const clampCentre;
// (Y << 8) + Cr: Y + round(1.403 * (Cr - 128)), clamped.
extern uint8_t redTable[65536];
// (Y << 8) + Cb: Y + round(1.773 * (Cb - 128)), clamped.
extern uint8_t blueTable[65536];
// round(0.714 * (Cr - 128)), -89..89.
extern int16_t greenCrTable[256];
// round(0.344 * (Cb - 128)), -43..43.
extern int16_t greenCbTable[256];

// The green offset of chroma cb, cr: greenCrTable[cr] + greenCbTable[cb],
// taken as a 16-bit signed value. Formed once per chroma sample.
inline int GreenOffset(unsigned cb, unsigned cr) {
    return static_cast<int16_t>(greenCrTable[cr] + greenCbTable[cb]);
}

// The table colour 0xFFRRGGBB of luma y with chroma cb, cr, whose green offset
// greenCrTable[cr] + greenCbTable[cb] is gTerm. For the plain converter and the
// quantized tables only (both compiled at the baseline).
inline uint32_t TableColour(unsigned y, unsigned cb, unsigned cr, int gTerm) {
    return 0xFF000000u | static_cast<uint32_t>(redTable[(y << 8) + cr]) << 16 |
           static_cast<uint32_t>(clampCentre[static_cast<int>(y) - gTerm]) << 8 |
           blueTable[(y << 8) + cb];
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
