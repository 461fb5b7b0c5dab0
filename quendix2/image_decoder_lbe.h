#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
    // up with a non-zero count get a pool of that many workers.
    ImageDecoderLbe(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                    size_t threadCount, uint32_t version, uint32_t chromaFormat);
    ~ImageDecoderLbe() override;

    // Sizes the index planes for the frame; a new size reallocates them.
    void SetFrameSize(uint16_t width, uint16_t height);

    // Returns the DirtyRect, or -1 for a mode outside the mode table (then
    // nothing is read or drawn).
    int64_t DecodeRectangle(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                            uint16_t width, uint16_t height) override;

    // The rectangle-local index planes of the last update.
    const uint8_t* YIndexPlane() const { return yIndexPlane.get(); }
    const uint16_t* CPlane() const { return cPlane.get(); }

private:
    struct AlignedFree {
        size_t alignment;
        void operator()(void* p) const;
    };
    template <typename T>
    using AlignedPlane = std::unique_ptr<T[], AlignedFree>;

    void DecodeMacroblock(const MacroblockSite& site) override;
    // A handed-off macroblock on a pool worker: the same passes and store
    // as on the calling thread; workerIndex is not used (no per-worker
    // scratch).
    void DecodeMcuJob(BitStreamReader& reader, const MacroblockSite& site,
                      uint32_t workerIndex) override;
    // The macroblocks of a batch with one read of the update's parameters.
    void DecodeJobBatch(JobBatch& batch, uint32_t workerIndex) override;
    void DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                    const uint8_t* skipMask) override;

    // What decoding a payload needs of the current update: set before its
    // walk starts and unchanged while its jobs run. It fills cache lines of
    // its own, so that workers reading it never share a line with the
    // reader words that the walk writes on the calling thread.
    struct alignas(64) UpdateParams {
        uint32_t lumaLiteralBits;
        uint32_t chromaLiteralBits;
        uint32_t lumaLongRunBits;
        uint32_t chromaLongRunBits;
        uint32_t chromaSamples;
        uint32_t chromaBlockWidth;
        uint32_t chromaBlockRows;
        uint32_t chromaDivX;
        uint32_t chromaDivY;
        uint8_t* yIndexPlane;
        uint16_t* cPlane;
    };

    // Both passes of one payload, then the store at the macroblock's place
    // in the rectangle-local planes.
    static void DecodeAndStore(BitStreamReader& reader, const MacroblockSite& site,
                               const UpdateParams& params);

    uint32_t lumaLongRunBits;
    uint32_t chromaLongRunBits;
    uint32_t modeMask;
    uint32_t lumaSamplesPerMcu = 0;
    uint32_t chromaSamplesPerMcu = 0;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    AlignedPlane<uint8_t> yIndexPlane;
    AlignedPlane<uint16_t> cPlane;

    // Index widths of the current update: set before its walk starts and
    // unchanged while its jobs run.
    uint8_t uiYValueSizeBits = 0;
    uint8_t uiCValueSizeBits = 0;
    UpdateParams updateParams = {};
};

}  // namespace quendix
}  // namespace Velmora
