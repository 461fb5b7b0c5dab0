#pragma once

#include <array>
#include <cstdint>

namespace Velmora {
namespace quendix {

// One code word of a static Huffman table, indexed by symbol.
struct HuffCode {
    uint8_t length;  // 1..16 bits; 0 = the symbol has no code
    uint16_t code;   // right-aligned, first bit most significant
};

// One entry of a 65,536-entry lookup table indexed by the next 16 stream
// bits: the symbol whose code begins the window and the code's length. The
// rest of what a lookup tells follows from them and the window: the
// magnitude category (size), the zero run (run), and the window's bits after
// the code (spareBits of them, spareValue), which go back to the reader. Two
// bytes an entry keep the four tables small enough for the caches.
struct HuffLutEntry {
    uint8_t symbol;      // run in the high 4 bits, size in the low 4
    uint8_t codeLength;  // 1..16 bits

    uint32_t size() const { return symbol & 15u; }
    uint32_t run() const { return symbol >> 4; }
    uint32_t spareBits() const { return 16u - codeLength; }
    uint32_t spareValue(uint32_t window) const { return window & ((1u << spareBits()) - 1u); }
};
static_assert(sizeof(HuffLutEntry) == 2, "lookup entries are two bytes");

// The standard JPEG code tables. Luminance DC has a 13th symbol, 12, with
// the code 1111111110, which marks a block as invalid.
extern const std::array<HuffCode, 13> codesDcY;
extern const std::array<HuffCode, 256> codesAcY;
extern const std::array<HuffCode, 12> codesDcC;
extern const std::array<HuffCode, 256> codesAcC;

// The standard JPEG quantisation tables, natural order (8 * row + column).
extern const int32_t quantTableY[64];
extern const int32_t quantTableC[64];

// A quality step: the quantisation tables are scaled by factor * 2^shift.
struct QualityStep {
    double factor;
    uint8_t shift;
};

// Indexed by the quality index of an update: 0 is the coarsest, 15 the
// finest.
extern const QualityStep qualitySteps[16];

// Entry k: natural index of the k-th coefficient in zig-zag order.
extern const uint8_t zigzagOrder[64];

}  // namespace quendix
}  // namespace Velmora
