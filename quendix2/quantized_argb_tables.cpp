/*
 * Precomputes the ARGB32 colour of every luma and chroma index combination for ten pairs of index
 * widths, so that drawing a pixel needs only a lookup. The tables live in static storage shared by
 * the whole process: EnsureQuantizedArgbTables() fills them once under a lock, and
 * GetQuantizedArgbTable() then picks one by its widths without locking or building anything. Its
 * result is in luma-major order, which TransposeQuantizedArgbTable() rearranges into a buffer of
 * the caller's for the draws.
 */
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

std::mutex quantizedTablesMutex;
// Set only once all ten tables are complete, so that a set-up that failed is
// run again by the next renderer instead of leaving incomplete tables.
bool quantizedTablesBuilt = false;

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
    // Has to come first, because the colour computation in every build below relies on the shared
    // tables.
    YCbCr4xxToArgb32::YCbCr4xxToArgb32Native::InitSharedTables();
    // The widths passed must match the array's dimensions: they alone decide how many entries are
    // written.
    BuildQuantizedArgbTable(2, yValues2, 3, cValues3, table2x3);
    BuildQuantizedArgbTable(2, yValues2, 4, cValues4, table2x4);
    BuildQuantizedArgbTable(3, yValues3, 3, cValues3, table3x3);
    BuildQuantizedArgbTable(3, yValues3, 4, cValues4, table3x4);
    BuildQuantizedArgbTable(4, yValues4, 3, cValues3, table4x3);
    BuildQuantizedArgbTable(4, yValues4, 4, cValues4, table4x4);
    BuildQuantizedArgbTable(5, yValues5, 4, cValues4, table5x4);
    BuildQuantizedArgbTable(6, yValues6, 4, cValues4, table6x4);
    BuildQuantizedArgbTable(5, yValues5, 5, cValues5, table5x5);
    BuildQuantizedArgbTable(6, yValues6, 5, cValues5, table6x5);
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

// The pointer refers to static storage, so the caller must not free it. The entries are all zero
// until EnsureQuantizedArgbTables() has run.
const uint32_t* GetQuantizedArgbTable(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits) {
    static const char* const kInvalidC = "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized";
    switch (uiYValueSizeBits) {
        case 2:
        case 3:
        case 4: {
            static uint32_t* const tables[3][2] = {
                {table2x3, table2x4}, {table3x3, table3x4}, {table4x3, table4x4}};
            // Checked before the subtraction below, which would otherwise index outside the row.
            // Widths (3, 4) select tables[1][1], table3x4.
            if (uiCValueSizeBits != 3 && uiCValueSizeBits != 4) {
                throw ImageDecoderException(kInvalidC);
            }
            return tables[uiYValueSizeBits - 2][uiCValueSizeBits - 3];
        }
        case 5:
        case 6: {
            static uint32_t* const tables[2][2] = {{table5x4, table5x5}, {table6x4, table6x5}};
            // The accepted chroma widths depend on the luma width: 3 is valid with 2 to 4 luma
            // bits but raises here, while 5 is valid only here. Widths (6, 4) select tables[1][0],
            // table6x4.
            if (uiCValueSizeBits != 4 && uiCValueSizeBits != 5) {
                throw ImageDecoderException(kInvalidC);
            }
            return tables[uiYValueSizeBits - 5][uiCValueSizeBits - 4];
        }
        default:
            throw ImageDecoderException("Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized");
    }
}

}  // namespace quendix
}  // namespace Velmora
