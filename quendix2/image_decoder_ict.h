#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quendix2/aligned_array.h"
#include "quendix2/bit_stream_reader.h"
#include "quendix2/ict_code_tables.h"
#include "quendix2/iimage_decoder.h"
#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {

class ChunkBitWindow;

// Decodes ICT updates: every coded macroblock holds the Huffman-coded 8 x 8
// blocks of its luma and chroma (4, then 1, 2 or 4 per chroma component by
// the chroma format), which are dequantised by the update's quality step and
// inverse-transformed straight into Y, Cb and Cr planes local to the update
// rectangle; the planes are then drawn through the renderer's 8-bit draws.
class ImageDecoderIct : public IImageDecoder {
public:
    // The fastest inverse transform the processor allows; threadCount is the
    // host's count widened with its sign, and version 2 and up with a
    // non-zero count get a pool of that many workers.
    ImageDecoderIct(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                    size_t threadCount, uint32_t version, uint32_t chromaFormat);
    // The same with the transform given. An empty transform leaves a decoder
    // that decodes nothing: every update in a decoded chroma format raises
    // "StreamError" before any bit is read.
    ImageDecoderIct(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                    size_t threadCount, uint32_t version, uint32_t chromaFormat,
                    std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform);
    ~ImageDecoderIct() override;

    // Returns the DirtyRect; a chroma format other than 0, 1 and 2 returns 0
    // and reads nothing.
    int64_t DecodeRectangle(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                            uint16_t width, uint16_t height) override;

    // One update in one chroma format: the quality step from flags & 15, the
    // walk, the draw.
    int64_t Decode420(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y, uint16_t width,
                      uint16_t height);
    int64_t Decode422(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y, uint16_t width,
                      uint16_t height);
    int64_t Decode444(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y, uint16_t width,
                      uint16_t height);

    // The payload of one macroblock of each format with fresh DC predictors,
    // decoded with reader into the planes at site, in coefScratch slot
    // workerIndex: the body of a handed-off macroblock's job, and what the
    // calling thread runs for every macroblock but those of 4:2:0 version 0.
    void DecodeMcu420Job(BitStreamReader& reader, const MacroblockSite& site, uint32_t workerIndex);
    void DecodeMcu422Job(BitStreamReader& reader, const MacroblockSite& site, uint32_t workerIndex);
    void DecodeMcu444Job(BitStreamReader& reader, const MacroblockSite& site, uint32_t workerIndex);

    // Rebuilds the dequantisation tables when the update's quality index
    // (the low 4 bits of its flags) differs from the one they were built for.
    void SetQualityIndex(uint8_t index);

    // The four lookup tables of the standard codes.
    struct HuffmanTables {
        std::vector<HuffLutEntry> lutDcY;
        std::vector<HuffLutEntry> lutAcY;
        std::vector<HuffLutEntry> lutDcC;
        std::vector<HuffLutEntry> lutAcC;
    };

    // Replaces the four lookup tables of tables with freshly built ones.
    static void BuildHuffmanTables(HuffmanTables& tables);

    // The tables every decoder of the process reads. The first call builds
    // them under a lock of their own, which is never taken while another
    // table lock is held; a build that fails is run again by the next call.
    static const HuffmanTables& SharedHuffmanTables();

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
    // block: luma DC symbol 12, or a run past the 64th coefficient. It runs
    // the macroblock payloads' code for a payload of one block.
    bool DecodeBlock(BitStreamReader& reader, int16_t* coefficients, int32_t& dcPredictor,
                     const int32_t* dequant, const HuffLutEntry* lutDc, const HuffLutEntry* lutAc);
    // The same, one reader operation at a time: a 16-bit Receive per code,
    // the window's bits after it stalled back, the value bits received.
    // DecodeBlock, like the macroblock payloads, reads the chunk's bytes
    // directly where it can and leaves the reader, the byte source and the
    // predictor exactly as this does.
    bool DecodeBlockStepwise(BitStreamReader& reader, int16_t* coefficients, int32_t& dcPredictor,
                             const int32_t* dequant, const HuffLutEntry* lutDc,
                             const HuffLutEntry* lutAc);

    // The rectangle-local planes of the last update.
    const uint8_t* YPlane() const { return yPlane.get(); }
    const uint8_t* CbPlane() const { return cbPlane.get(); }
    const uint8_t* CrPlane() const { return crPlane.get(); }
    // Scratch slots: one per worker and one for the calling thread.
    size_t ScratchSlots() const { return scratchSlots; }

    // Everything below is written only before an update's first job is
    // queued and read by the jobs; it starts a cache line of its own, apart
    // from the reader words and staging fill level that the walk keeps
    // writing on the calling thread.
    alignas(64) uint8_t scanPos[64];
    int32_t dequantY[64] = {};
    int32_t dequantC[64] = {};
    std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform;
    // The shared tables (SharedHuffmanTables), the same for every decoder.
    const std::vector<HuffLutEntry>& lutDcY;
    const std::vector<HuffLutEntry>& lutAcY;
    const std::vector<HuffLutEntry>& lutDcC;
    const std::vector<HuffLutEntry>& lutAcC;
    uint8_t qualityIndex = 0xFF;

private:
    // DC predictors of the Y, Cb and Cr blocks.
    struct DcPredictors {
        int32_t y = 0;
        int32_t cb = 0;
        int32_t cr = 0;
    };

    // One block through a window over the chunk. False, with the
    // coefficients and the window changed, where the stepwise path must
    // decode it: an invalid block (whose fault it then reports), or one
    // whose bits, or the stepwise path's last 16-bit window of it, reach past
    // the chunk. eobLength receives its EOB code's length.
    bool DecodeBlockInWindow(ChunkBitWindow& bits, int16_t* coefficients, int32_t& dcPredictor,
                             const int32_t* dequant, const HuffLutEntry* lutDc,
                             const HuffLutEntry* lutAc, uint32_t& eobLength) const;
    // Decodes a payload of blocks, each into coefficients: blocks(decode,
    // predictors) walks them, calling decode(predictor, dequant, lutDc,
    // lutAc) for each and stopping at the first false. First through one
    // window over the chunk (slack bytes past it may be loaded), the reader
    // then set once after the last block; where that cannot show that the
    // stepwise path reads the same bits from the chunk alone and meets no
    // fault, again from the untouched reader and predictors, stepwise.
    // False for an invalid block.
    template <typename Predictors, typename Blocks>
    bool DecodeBlocks(BitStreamReader& reader, uint64_t slack, int16_t* coefficients,
                      Predictors& predictors, const Blocks& blocks);

    int64_t DecodeFormat(uint32_t flags, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    void DecodePayload(BitStreamReader& reader, const MacroblockSite& site, uint32_t slot) override;
    // The blocks of one macroblock of format Layout in its order, each
    // decoded into scratch slot `slot` and transformed into the planes.
    template <ChromaFormat::Layout Layout>
    void DecodeMacroblock(BitStreamReader& reader, const MacroblockSite& site, uint32_t slot,
                          DcPredictors& dc);
    void DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                    const uint8_t* skipMask) override;
    bool PrepareDrawInStripes() override;
    void DrawUpdateRows(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                        const uint8_t* skipMask, uint32_t rowBegin,
                        uint32_t rowEnd) noexcept override;
    void ReleasePlanes() override;
    void AllocatePlanes(size_t pixelCount, size_t alignment) override;

    // The job body of the decoder's chroma format (fresh predictors).
    void (ImageDecoderIct::*decodeMcuJob)(BitStreamReader&, const MacroblockSite&, uint32_t);
    AlignedArray<int16_t> coefScratch;
    size_t scratchSlots = 0;
    AlignedArray<uint8_t> yPlane;
    AlignedArray<uint8_t> cbPlane;
    AlignedArray<uint8_t> crPlane;
    // 4:2:0 version 0 only: the predictors run on from one coded macroblock
    // to the next through the whole update (no pool is ever made then).
    bool versionNonZero;
    bool carryDcPredictors;
    alignas(64) DcPredictors carriedDc;
};

}  // namespace quendix
}  // namespace Velmora
