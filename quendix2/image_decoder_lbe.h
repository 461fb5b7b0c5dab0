#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quendix2/aligned_array.h"
#include "quendix2/iimage_decoder.h"

namespace Velmora {
namespace quendix {

// Decodes LBE updates: per coded macroblock one luma index per pixel and one
// packed chroma value (Cb index high, Cr index low) per chroma sample, each a
// literal or a run copied from the sample to the left or one block row up
// inside the macroblock. The indices are collected in two planes local to
// the update rectangle and drawn through the renderer's quantized draws.
class ImageDecoderLbe : public IImageDecoder {
public:
    // threadCount is the host's count widened with its sign; version 2 and
    // up with a non-zero count get a pool of that many workers, which is
    // refused (std::invalid_argument) above kMaxPoolThreads.
    ImageDecoderLbe(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                    size_t threadCount, uint32_t version, uint32_t chromaFormat);
    ~ImageDecoderLbe() override;

    // Returns the DirtyRect, or -1 for a mode outside the mode table (then
    // nothing is read or drawn).
    int64_t DecodeRectangle(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                            uint16_t width, uint16_t height) override;

    // The rectangle-local index planes of the last update.
    const uint8_t* YIndexPlane() const { return yIndexPlane.get(); }
    const uint16_t* CPlane() const { return cPlane.get(); }

    // What decoding a payload's two passes needs besides the bits.
    struct PayloadFormat {
        uint32_t lumaLiteralBits;
        uint32_t chromaLiteralBits;
        uint32_t lumaLongRunBits;
        uint32_t chromaLongRunBits;
        uint32_t chromaSamples;
        uint32_t chromaAbove;  // one row of the chroma block
    };

    // A pass's sample buffer: its 256 samples and room past the pass's end
    // for the whole groups of samples that a copy run writes at a time.
    static constexpr size_t kSampleBufferSize = 256 + 32;

    // Decodes both passes of one payload into luma (256 samples) and chroma
    // (format.chromaSamples), buffers of kSampleBufferSize. A copy run past
    // its pass raises "StreamError". It takes the bits straight from the
    // chunk where the chunk holds them (slack: bytes past the chunk that may
    // be loaded, not used), and leaves the reader and its byte source
    // exactly as DecodeSamplesStepwise does, fault or not.
    static void DecodeSamples(BitStreamReader& reader, const PayloadFormat& format, uint64_t slack,
                              uint16_t* luma, uint16_t* chroma);
    // The same, one Receive per field.
    static void DecodeSamplesStepwise(BitStreamReader& reader, const PayloadFormat& format,
                                      uint16_t* luma, uint16_t* chroma);
    // The same through a ChunkBitWindow. False, with the reader and its
    // byte source untouched (the samples are not), where it cannot: the
    // payload needs bytes past the chunk, or a copy run goes past its pass.
    static bool DecodeSamplesInChunk(BitStreamReader& reader, const PayloadFormat& format,
                                     uint64_t slack, uint16_t* luma, uint16_t* chroma);

private:
    // Both passes of one payload, then the store at the macroblock's place
    // in the rectangle-local planes; slot tells the calling thread's reader
    // from a job copy's (no per-thread scratch).
    void DecodePayload(BitStreamReader& reader, const MacroblockSite& site, uint32_t slot) override;
    void DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                    const uint8_t* skipMask) override;
    void ReleasePlanes() override;
    void AllocatePlanes(size_t pixelCount, size_t alignment) override;

    // What decoding a payload needs of the current update: set before its
    // walk starts and unchanged while its jobs run. It fills cache lines of
    // its own, so that workers reading it never share a line with the
    // reader words that the walk writes on the calling thread.
    struct alignas(64) UpdateParams {
        PayloadFormat format;
        ChromaFormat chroma;
        uint8_t* yIndexPlane;
        uint16_t* cPlane;
    };

    uint32_t lumaLongRunBits;
    uint32_t chromaLongRunBits;
    uint32_t modeMask;
    AlignedArray<uint8_t> yIndexPlane;
    AlignedArray<uint16_t> cPlane;

    // Index widths of the current update: set before its walk starts and
    // unchanged while its jobs run.
    uint8_t uiYValueSizeBits = 0;
    uint8_t uiCValueSizeBits = 0;
    UpdateParams updateParams = {};
};

}  // namespace quendix
}  // namespace Velmora
