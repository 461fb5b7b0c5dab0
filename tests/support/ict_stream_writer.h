#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "quendix2/ict_code_tables.h"
#include "quendix2/inverse_transform/iinverse_ict.h"
#include "tests/support/bit_writer.h"
#include "tests/support/update_stream_writer.h"

namespace quendix_test {

// Rectangle-local sample planes of one update: luma with stride width, Cb and
// Cr with stride width / chroma divisor (CStride) and height / chroma divisor
// rows.
struct IctPlanes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t chromaFormat = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> cb;
    std::vector<uint8_t> cr;

    uint32_t ChromaDivX() const { return chromaFormat == 2 ? 1 : 2; }
    uint32_t ChromaDivY() const { return chromaFormat == 0 ? 2 : 1; }
    uint32_t CStride() const { return width / ChromaDivX(); }
    uint32_t CRows() const { return height / ChromaDivY(); }
};

// Planes of the given size, all samples 0. Width and height are multiples of
// 16; chroma format 0 = 4:2:0, 1 = 4:2:2, 2 = 4:4:4.
IctPlanes MakeIctPlanes(uint32_t width, uint32_t height, uint32_t chromaFormat);
// What photographs show: a sky gradient, smooth shading, objects with sharp
// edges, textured ground, fine lines and stripes, and a little sensor noise;
// chroma smooth and following the objects. At quality index 7 a 1920 x 1088
// 4:2:0 picture codes to about 0.8 bits per pixel. seed moves the objects
// and the noise.
void FillNatural(IctPlanes& planes, uint32_t seed);
// Every sample independent and uniform in 0..255: the largest levels and the
// longest codes.
void FillRandom(IctPlanes& planes, uint32_t seed);
// Slow gradients and waves only: few levels per block, long zero runs.
void FillSmooth(IctPlanes& planes, uint32_t seed);

// The quantised levels of one 8 x 8 block in natural order (entry 8 * row +
// column, row = vertical frequency). Entry 0 is the block's quantised DC
// value itself (the decoder's predictor after the block), not its
// difference.
using IctLevels = std::array<int16_t, 64>;

// The DC predictors of the three components.
struct IctDcPredictors {
    int32_t y = 0;
    int32_t cb = 0;
    int32_t cr = 0;
};

enum class IctComponent { Y, Cb, Cr };

// One block of a macroblock: its component and its top-left sample relative
// to the macroblock's origin in that component's plane.
struct IctBlockPlace {
    IctComponent component;
    uint32_t x;
    uint32_t y;
};
// The blocks of a macroblock in the order the payload carries them: 4:2:0
// Y0 Y1 Y2 Y3 Cb Cr; 4:2:2 Y0..Y3, Cb top, Cb bottom, Cr top, Cr bottom;
// 4:4:4 Y0..Y3, Cb0..Cb3, Cr0..Cr3.
std::vector<IctBlockPlace> IctMacroblockBlocks(uint32_t chromaFormat);

// The decoder's dequantisation multipliers of a quality index (0..15) in
// natural order, luma (chroma false) or chroma, built from the library's
// tables and its DequantFactor.
std::array<int32_t, 64> IctMultipliers(uint32_t qualityIndex, bool chroma);
// The coefficient the decoder makes of a level: the 32-bit wrapping product
// shifted right by 10, kept to 16 bits.
int16_t IctDequantize(int32_t multiplier, int32_t level);

// Low-level emitters of the block syntax; chroma selects the chroma tables.
// A symbol of a code table, by number (throws when it has no code).
void PutIctSymbol(BitWriter& out, const Velmora::quendix::HuffCode* codes, uint32_t symbol);
// A DC difference (-2047..2047): its category code and value bits.
void PutIctDc(BitWriter& out, bool chroma, int32_t difference);
// An AC code: run zeros (0..15) and then value (-1023..1023, not 0).
void PutIctAc(BitWriter& out, bool chroma, uint32_t run, int32_t value);
void PutIctEob(BitWriter& out, bool chroma);
void PutIctZrl(BitWriter& out, bool chroma);
// A whole block: the DC difference, then (run, value) pairs in zig-zag
// order; a run of 16 or more is written with as many ZRL codes as needed;
// EOB at the end when eob is set (also after a value at index 63).
void PutIctBlock(BitWriter& out, bool chroma, int32_t dcDifference,
                 const std::vector<std::pair<uint32_t, int32_t>>& acPairs, bool eob = true);
// The luma DC code 1111111110 (symbol 12), which makes the block invalid.
void PutIctInvalidLumaDc(BitWriter& out);
// A block with DC difference 0 whose AC codes pass zig-zag index 63: three
// ZRL codes (to index 48), then a ZRL that would end at 64.
void PutIctRunPast63(BitWriter& out, bool chroma);
// A block from its levels (natural order), with the DC coded against
// predictor, which is updated: what the writer emits for every block.
void PutIctLevels(BitWriter& out, bool chroma, const IctLevels& levels, int32_t& predictor);

// The first keep bytes of bytes (for truncated updates).
std::vector<uint8_t> Truncated(const std::vector<uint8_t>& bytes, size_t keep);
// Record options that give macroblock index `macroblock` the length field
// value mcuBytes (shorter than its record for mcuBytes of 1) and the others
// their true length.
std::function<RecordOptions(size_t)> LengthFieldFor(size_t macroblock, uint32_t mcuBytes);

// Encodes ICT updates from sample planes: a forward transform that inverts
// the decoder's integer basis with its scale factors, quantisation by the
// decoder's own multipliers (IctMultipliers), the standard code tables.
class IctStreamWriter {
public:
    IctStreamWriter(uint32_t version, uint32_t chromaFormat, uint32_t qualityIndex);

    // The levels of the 8 x 8 samples at samples (row stride stride), natural
    // order: the basis coefficients of the samples less 127.5 (the decoder's
    // shift rounds down), divided by the multipliers and rounded; AC levels
    // and the DC are kept within -1023..1023.
    IctLevels QuantizeBlock(const uint8_t* samples, size_t stride, bool chroma) const;

    // The payload of the macroblock at (px, py): its blocks in the format's
    // order, DC coded against predictors, which are updated. levels, when
    // given, receives the levels of the blocks in the same order.
    BitWriter EncodeMacroblock(const IctPlanes& planes, uint32_t px, uint32_t py,
                               IctDcPredictors& predictors,
                               std::vector<IctLevels>* levels = nullptr) const;

    // The whole update: coded[i] != 0 codes macroblock i (raster order), the
    // others are unchanged. Trailing unchanged macroblocks end with the end
    // code, or with a plain run past the end when endCode is false.
    // recordOptions, when set, chooses each coded record's framing options
    // (version 2: lengths, forms, padding) from its macroblock index. DC
    // predictors: 4:2:0 in version 0 carries them from one coded macroblock
    // to the next through the update; otherwise every macroblock starts at 0.
    // CodedLevels() then holds what was coded.
    std::vector<uint8_t> EncodeUpdate(
        const IctPlanes& planes, const std::vector<uint8_t>& coded, bool endCode = true,
        const std::function<RecordOptions(size_t)>& recordOptions = nullptr);
    // Every macroblock coded.
    std::vector<uint8_t> EncodeUpdate(const IctPlanes& planes);

    // Per macroblock of the last EncodeUpdate (raster order), the levels of
    // its blocks in the format's block order; empty for one not coded.
    const std::vector<std::vector<IctLevels>>& CodedLevels() const { return codedLevels; }

    // The samples the decoder produces from the last update's coded
    // macroblocks with the given transform, written into planes (the
    // macroblocks not coded are left as they are).
    void Reconstruct(IctPlanes& planes,
                     Velmora::quendix::InverseTransform::InverseIct::IInverseIct& transform) const;

    const std::array<int32_t, 64>& MultipliersY() const { return multipliersY; }
    const std::array<int32_t, 64>& MultipliersC() const { return multipliersC; }
    uint32_t QualityIndex() const { return qualityIndex; }

private:
    uint32_t version;
    uint32_t chromaFormat;
    uint32_t qualityIndex;
    std::array<int32_t, 64> multipliersY;
    std::array<int32_t, 64> multipliersC;
    std::vector<IctBlockPlace> blocks;
    std::vector<std::vector<IctLevels>> codedLevels;
    uint32_t codedWidth = 0;
};

}  // namespace quendix_test
