#include "quendix2/quantized_argb_tables.h"

#include <mutex>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/ycbcr_to_argb32/shared_colour_tables.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"

namespace Velmora {
namespace quendix {

namespace {

using YCbCr4xxToArgb32::GreenOffset;
using YCbCr4xxToArgb32::TableColour;

// The sample value of each luma index: spread over 0..255 for 2, 3 and 4
// bits, the index shifted to the top for 5 and 6 bits.
constexpr uint8_t yValues2[4] = {0, 85, 170, 255};
constexpr uint8_t yValues3[8] = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr uint8_t yValues4[16] = {0,   17,  34,  51,  68,  85,  102, 119,
                                  136, 153, 170, 187, 204, 221, 238, 255};
constexpr uint8_t yValues5[32] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                                  88,  96,  104, 112, 120, 128, 136, 144, 152, 160, 168,
                                  176, 184, 192, 200, 208, 216, 224, 232, 240, 248};
constexpr uint8_t yValues6[64] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,
                                  52,  56,  60,  64,  68,  72,  76,  80,  84,  88,  92,  96,  100,
                                  104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152,
                                  156, 160, 164, 168, 172, 176, 180, 184, 188, 192, 196, 200, 204,
                                  208, 212, 216, 220, 224, 228, 232, 236, 240, 244, 248, 252};

// The sample value of each chroma index, read as a two's-complement number
// centred on 128 (the most negative index gives 0).
constexpr uint8_t cValues3[8] = {128, 170, 213, 255, 0, 1, 43, 86};
constexpr uint8_t cValues4[16] = {128, 146, 164, 182, 201, 219, 237, 255,
                                  0,   1,   19,  37,  55,  74,  92,  110};
constexpr uint8_t cValues5[32] = {128, 136, 145, 153, 162, 170, 179, 187, 196, 204, 213,
                                  221, 230, 238, 247, 255, 0,   1,   9,   18,  26,  35,
                                  43,  52,  60,  69,  77,  86,  94,  103, 111, 120};

// The ten tables, in zero-initialised static storage, filled once.
uint32_t table2x3[1 << (2 + 2 * 3)];
uint32_t table2x4[1 << (2 + 2 * 4)];
uint32_t table3x3[1 << (3 + 2 * 3)];
uint32_t table3x4[1 << (3 + 2 * 4)];
uint32_t table4x3[1 << (4 + 2 * 3)];
uint32_t table4x4[1 << (4 + 2 * 4)];
uint32_t table5x4[1 << (5 + 2 * 4)];
uint32_t table6x4[1 << (6 + 2 * 4)];
uint32_t table5x5[1 << (5 + 2 * 5)];
// The largest of the ten, with 65536 entries; its size must agree with kLargestQuantizedArgbTable.
uint32_t table6x5[1 << (6 + 2 * 5)];

// Their chroma-major twins, the draw tables, filled once with them.
uint32_t drawTable2x3[1 << (2 + 2 * 3)];
uint32_t drawTable2x4[1 << (2 + 2 * 4)];
uint32_t drawTable3x3[1 << (3 + 2 * 3)];
uint32_t drawTable3x4[1 << (3 + 2 * 4)];
uint32_t drawTable4x3[1 << (4 + 2 * 3)];
uint32_t drawTable4x4[1 << (4 + 2 * 4)];
uint32_t drawTable5x4[1 << (5 + 2 * 4)];
uint32_t drawTable6x4[1 << (6 + 2 * 4)];
uint32_t drawTable5x5[1 << (5 + 2 * 5)];
uint32_t drawTable6x5[1 << (6 + 2 * 5)];

// The supported pairs in build order, each with its two tables.
struct QuantizedTablePair {
    uint8_t uiYValueSizeBits;
    uint8_t uiCValueSizeBits;
    const uint8_t* yValues;
    const uint8_t* cValues;
    uint32_t* table;
    uint32_t* drawTable;
};

const QuantizedTablePair kQuantizedTablePairs[10] = {
    {2, 3, yValues2, cValues3, table2x3, drawTable2x3},
    {2, 4, yValues2, cValues4, table2x4, drawTable2x4},
    {3, 3, yValues3, cValues3, table3x3, drawTable3x3},
    {3, 4, yValues3, cValues4, table3x4, drawTable3x4},
    {4, 3, yValues4, cValues3, table4x3, drawTable4x3},
    {4, 4, yValues4, cValues4, table4x4, drawTable4x4},
    {5, 4, yValues5, cValues4, table5x4, drawTable5x4},
    {6, 4, yValues6, cValues4, table6x4, drawTable6x4},
    {5, 5, yValues5, cValues5, table5x5, drawTable5x5},
    {6, 5, yValues6, cValues5, table6x5, drawTable6x5},
};

std::mutex quantizedTablesMutex;
// Set only once all ten tables and their draw tables are complete, so that
// a set-up that failed is run again by the next renderer instead of leaving
// incomplete tables.
bool quantizedTablesBuilt = false;

// The pair's entry of kQuantizedTablePairs. Every luma width 2..6 has a
// table with some chroma width, so an unsupported pair with such a luma
// width has the wrong chroma width.
const QuantizedTablePair& FindQuantizedTablePair(uint8_t uiYValueSizeBits,
                                                 uint8_t uiCValueSizeBits) {
    for (const QuantizedTablePair& p : kQuantizedTablePairs) {
        if (p.uiYValueSizeBits == uiYValueSizeBits && p.uiCValueSizeBits == uiCValueSizeBits) {
            return p;
        }
    }
    if (uiYValueSizeBits >= 2 && uiYValueSizeBits <= 6) {
        throw ImageDecoderException("Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized");
    }
    throw ImageDecoderException("Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized");
}

}  // namespace

// The position in table encodes the indices, so the loops visit each entry exactly once. For
// widths 2 and 3 there are 64 chroma values per luma index and mask is 7: i = 1 and j = 10 give y
// = 85, cr = cValues[2] = 213 and cb = cValues[1] = 170, stored at 1 * 64 + 10 = 74. yValues and
// cValues need one element for each index of their width.
void BuildQuantizedArgbTable(uint8_t uiYValueSizeBits, const uint8_t* yValues,
                             uint8_t uiCValueSizeBits, const uint8_t* cValues, uint32_t* table) {
    const unsigned chromaValues = 1u << (2 * uiCValueSizeBits);
    const unsigned mask = (1u << uiCValueSizeBits) - 1;
    for (unsigned i = 0; i < (1u << uiYValueSizeBits); ++i) {
        const unsigned y = yValues[i];
        for (unsigned j = 0; j < chromaValues; ++j) {
            const unsigned cr = cValues[j & mask];
            const unsigned cb = cValues[(j >> uiCValueSizeBits) & mask];
            table[i * chromaValues + j] = TableColour(y, cb, cr, GreenOffset(cb, cr));
        }
    }
}

// Swaps the roles of row and column: for widths 2 and 3, luma index 1 and chroma value 10 move
// from entry 1 * 64 + 10 = 74 to entry 10 * 4 + 1 = 41. The two buffers must not overlap, since
// entries are written before others have been read.
void TransposeQuantizedArgbTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits,
                                 const uint32_t* table, uint32_t* transposed) {
    const unsigned lumaValues = 1u << uiYValueSizeBits;
    const unsigned chromaValues = 1u << (2 * uiCValueSizeBits);
    for (unsigned i = 0; i < lumaValues; ++i) {
        for (unsigned v = 0; v < chromaValues; ++v) {
            transposed[v * lumaValues + i] = table[i * chromaValues + v];
        }
    }
}

void InitQuantizedArgbTables() {
    YCbCr4xxToArgb32::YCbCr4xxToArgb32Native::InitSharedTables();
    for (const QuantizedTablePair& p : kQuantizedTablePairs) {
        BuildQuantizedArgbTable(p.uiYValueSizeBits, p.yValues, p.uiCValueSizeBits, p.cValues,
                                p.table);
        TransposeQuantizedArgbTable(p.uiYValueSizeBits, p.uiCValueSizeBits, p.table, p.drawTable);
    }
}

void EnsureQuantizedArgbTables() {
    // Lock order: quantizedTablesMutex here, then sharedTablesMutex inside
    // InitSharedTables; nothing takes them the other way round.
    std::lock_guard<std::mutex> lock(quantizedTablesMutex);
    // The flag is read and written only under the lock, so a plain bool is enough. Renderers that
    // arrive during the build wait and then find it true; if the build throws, the lock is
    // released with the flag still false.
    if (!quantizedTablesBuilt) {
        InitQuantizedArgbTables();
        quantizedTablesBuilt = true;
    }
}

const uint32_t* GetQuantizedArgbTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits) {
    return FindQuantizedTablePair(uiYValueSizeBits, uiCValueSizeBits).table;
}

const uint32_t* GetQuantizedDrawTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits) {
    return FindQuantizedTablePair(uiYValueSizeBits, uiCValueSizeBits).drawTable;
}

}  // namespace quendix
}  // namespace Velmora
