#pragma once

#include <cstdint>

namespace Velmora {
namespace quendix {

// The ARGB32 lookup tables of the quantized index planes: one table for each
// of the ten supported (uiYValueSizeBits, uiCValueSizeBits) pairs. The pixel
// of luma index i and chroma value v (Cb index in the high uiCValueSizeBits
// bits, Cr index in the low ones) is table[(i << 2 * uiCValueSizeBits) + v].

// Fills all 2^uiYValueSizeBits * 4^uiCValueSizeBits entries of table with the
// table colour of the sample values the indices stand for. The shared colour
// tables must be built first.
void BuildQuantizedArgbTable(uint8_t uiYValueSizeBits, const uint8_t* yValues,
                             uint8_t uiCValueSizeBits, const uint8_t* cValues, uint32_t* table);

// A draw table of the quantized draws: the 2^uiYValueSizeBits *
// 4^uiCValueSizeBits entries of table (a table above) in chroma-major order,
// transposed[(v << uiYValueSizeBits) + i] = table[(i << 2 * uiCValueSizeBits) + v].
void TransposeQuantizedArgbTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits,
                                 const uint32_t* table, uint32_t* transposed);

// Builds the shared colour tables, then all ten quantized tables, each with
// its draw table.
void InitQuantizedArgbTables();

// The one-time set-up of the quantized tables, under quantizedTablesMutex;
// the first renderer of the process runs it.
void EnsureQuantizedArgbTables();

// The table of the pair, or ImageDecoderException "Invalid uiYValueSizeBits
// given to DrawDataYCbCrQuantized" / "Invalid uiCValueSizeBits given to
// DrawDataYCbCrQuantized".
const uint32_t* GetQuantizedArgbTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits);

// The draw table of the pair (its table in chroma-major order), which the
// quantized draws read; the same errors.
const uint32_t* GetQuantizedDrawTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits);

}  // namespace quendix
}  // namespace Velmora
