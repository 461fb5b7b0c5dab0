#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/ict_code_tables.h"
#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {

// The ICT decoder's tables and its block decoder: the four Huffman lookup
// tables, the scan positions of the selected transform and the luma and
// chroma dequantisation multipliers of the current quality index.
//
// For now this holds only the table part; the decoder proper (construction
// with renderer, stream and pool, planes, macroblock walk and draw) extends
// this class.
class ImageDecoderIct {
public:
    // Stores the transform, derives the scan positions from its coefficient
    // order and builds the lookup tables. The dequantisation tables are built
    // by the first SetQualityIndex.
    explicit ImageDecoderIct(std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform);

    // Rebuilds the dequantisation tables when the update's quality index
    // (the low 4 bits of its flags) differs from the one they were built for.
    void SetQualityIndex(uint8_t index);

    // Replaces the four lookup tables with freshly built ones.
    void BuildHuffmanTables();

    // Fills lut (65,536 entries, every field all one bits) from the codes of
    // symbols 0..count-1: each window gets the symbol whose code begins it.
    static void BuildHuffmanLut(std::vector<HuffLutEntry>& lut, const HuffCode* codes,
                                size_t count);

    // scanPos[k] = the transform's position for the k-th zig-zag coefficient.
    void InitScanPositions();

    // Rebuilds dequantY and dequantC for qualityIndex, which must be 0..15.
    void UpdateDequantTables();

    // One fixed-point multiplier: the quantisation entry q scaled by the
    // quality step (factor, shift), with bits fraction bits and the basis
    // scale of its row and column.
    static int32_t DequantFactor(uint32_t q, double factor, uint8_t shift, uint8_t bits,
                                 double scale);

    // Decodes one 8 x 8 block into 64 coefficients at the transform's
    // positions, updating the component's DC predictor. False for an invalid
    // block: luma DC symbol 12, or a run past the 64th coefficient.
    bool DecodeBlock(BitStreamReader& reader, int16_t* coefficients, int32_t& dcPredictor,
                     const int32_t* dequant, const HuffLutEntry* lutDc, const HuffLutEntry* lutAc);

    std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform;
    uint8_t scanPos[64];
    uint8_t qualityIndex = 0xFF;
    int32_t dequantY[64] = {};
    int32_t dequantC[64] = {};
    std::vector<HuffLutEntry> lutDcY;
    std::vector<HuffLutEntry> lutAcY;
    std::vector<HuffLutEntry> lutDcC;
    std::vector<HuffLutEntry> lutAcC;
};

}  // namespace quendix
}  // namespace Velmora
