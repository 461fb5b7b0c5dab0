#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quendix2/chroma_format.h"
#include "quendix2/iclient_postprocessing.h"
#include "quendix2/ilogger.h"
#include "quendix2/iquantized_to_argb32.h"
#include "quendix2/ycbcr_to_argb32/iycbcr4xx_to_argb32.h"

namespace Velmora {
namespace quendix {

// The drawing target shared by both decoders and the client's draw calls. It
// holds the frame geometry and the outputs set before each draw (an ARGB32
// frame buffer, or Y, Cb and Cr planes), the contrast level with one contrast
// table per luma depth, the post-processing switch, and the colour converter
// chosen at construction.
//
// Every draw covers one update rectangle macroblock by macroblock; a
// macroblock whose skipMask[(width / 16) * (r / 16) + c / 16] byte is non-zero
// is neither read nor written by any step. Only whole macroblocks are drawn:
// columns and rows beyond the last multiple of 16 of width and height are left
// untouched. The luma (or luma-index) plane is rewritten in place by the
// contrast step.
//
// One renderer serves one thread at a time; nothing in it locks.
class ImageDecoderRenderer {
public:
    // Creates the fastest colour converter, post-processing and quantized
    // pixel step the processor allows, sets contrast level 0 and has the process-wide quantized
    // tables built (once).
    explicit ImageDecoderRenderer(ILogger* logger);
    // The same with the converter given; an empty one leaves the renderer
    // without conversion (the 8-bit draws with a frame buffer then raise
    // "StreamError").
    ImageDecoderRenderer(ILogger* logger,
                         std::shared_ptr<YCbCr4xxToArgb32::IYCbCr4xxToArgb32> converter);
    virtual ~ImageDecoderRenderer();

    ImageDecoderRenderer(const ImageDecoderRenderer&) = delete;
    ImageDecoderRenderer& operator=(const ImageDecoderRenderer&) = delete;

    // rectLocal true: the outputs hold the update rectangle only, one row per
    // rectangle width. false: they are frame-sized and the rectangle is drawn
    // at (x, y) with frameWidth as the row length.
    virtual void SetFrameGeometry(uint16_t frameWidth, uint16_t frameHeight, bool rectLocal);

    // Outputs; null means that there is no such output.
    void SetFrameBuffer(uint32_t* frameBuffer);
    void SetYPlane(uint8_t* yOut);
    void SetCbPlane(uint8_t* cbOut);
    void SetCrPlane(uint8_t* crOut);

    void SetClientPostprocessingEnabled(bool enabled);
    // Levels 0..100; any other level, or the current one, changes nothing.
    void SetContrastEnhance(int32_t level);

    // The byte alignment for planes handed to the draws (the converter's).
    uint16_t GetRequiredAlignment() const;

    // 8-bit draws. With a frame buffer: contrast on the luma plane, conversion
    // to ARGB32, post-processing. Without one but with all three plane
    // outputs set: the samples are copied unchanged. Otherwise nothing.
    void DrawDataYCbCr420(uint16_t x, uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                          size_t cStride, uint8_t* yPlane, const uint8_t* cbPlane,
                          const uint8_t* crPlane, const uint8_t* skipMask);
    void DrawDataYCbCr422(uint16_t x, uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                          size_t cStride, uint8_t* yPlane, const uint8_t* cbPlane,
                          const uint8_t* crPlane, const uint8_t* skipMask);
    void DrawDataYCbCr444(uint16_t x, uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                          size_t cStride, uint8_t* yPlane, const uint8_t* cbPlane,
                          const uint8_t* crPlane, const uint8_t* skipMask);

    // Quantized draws: contrast on the luma-index plane at depth
    // uiYValueSizeBits, then one table read per pixel. cStride counts uint16
    // elements. An unsupported width pair raises ImageDecoderException after
    // the contrast step and before any pixel is written. Index values wider
    // than their widths are masked to them.
    void DrawDataYCbCr420Quantized(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
                                   uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                                   size_t cStride, uint8_t* yIndex, const uint16_t* cIndex,
                                   const uint8_t* skipMask);
    void DrawDataYCbCr422Quantized(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
                                   uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                                   size_t cStride, uint8_t* yIndex, const uint16_t* cIndex,
                                   const uint8_t* skipMask);
    void DrawDataYCbCr444Quantized(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
                                   uint16_t y, uint16_t width, uint16_t height, size_t yStride,
                                   size_t cStride, uint8_t* yIndex, const uint16_t* cIndex,
                                   const uint8_t* skipMask);

    // Row ranges of a draw, for an update drawn in stripes on several threads
    // at once: the draw of the update's macroblock rows [rowBegin, rowEnd)
    // with the same steps, so that the stripes of an update together give
    // exactly the bytes of its whole draw. They neither allocate nor throw
    // and change no state of the renderer; what they share is set up
    // before, on the drawing thread.
    //
    // Whether the 8-bit draws may run row ranges at once with the current
    // outputs: plane copies and the vector converters may; the plain
    // converter converts through row buffers of its own, and without a
    // converter the whole draw raises its fault.
    bool CanDraw8BitRowsAtOnce() const;
    void DrawData8BitRows(const ChromaFormat& format, uint16_t x, uint16_t y, uint16_t width,
                          uint16_t height, size_t yStride, size_t cStride, uint8_t* yPlane,
                          const uint8_t* cbPlane, const uint8_t* crPlane, const uint8_t* skipMask,
                          uint32_t rowBegin, uint32_t rowEnd) const;
    // Whether DrawDataQuantizedRows can draw the pair; false for an
    // unsupported pair, whose whole draw raises its fault.
    bool PrepareQuantizedRows(uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits) const;
    void DrawDataQuantizedRows(const ChromaFormat& format, uint8_t uiYValueSizeBits,
                               uint8_t uiCValueSizeBits, uint16_t x, uint16_t y, uint16_t width,
                               uint16_t height, size_t yStride, size_t cStride, uint8_t* yIndex,
                               const uint16_t* cIndex, const uint8_t* skipMask, uint32_t rowBegin,
                               uint32_t rowEnd) const;

private:
    void DrawData8Bit(const ChromaFormat& format, uint16_t x, uint16_t y, uint16_t width,
                      uint16_t height, size_t yStride, size_t cStride, uint8_t* yPlane,
                      const uint8_t* cbPlane, const uint8_t* crPlane, const uint8_t* skipMask);
    void DrawDataQuantized(const ChromaFormat& format, uint8_t uiYValueSizeBits,
                           uint8_t uiCValueSizeBits, uint16_t x, uint16_t y, uint16_t width,
                           uint16_t height, size_t yStride, size_t cStride, uint8_t* yIndex,
                           const uint16_t* cIndex, const uint8_t* skipMask);

    void ApplyContrastEnhance(uint16_t width, uint16_t height, size_t stride, uint8_t* plane,
                              uint8_t bits, const uint8_t* skipMask) const;
    // Post-processes the rows of the output at origin.
    void ApplyClientPostprocessing(uint32_t* origin, uint16_t width, uint16_t height,
                                   size_t yStride, const uint8_t* yPlane,
                                   const uint8_t* skipMask) const;
    // Copies height rows of the planes to the plane outputs, firstRow rows
    // below the rectangle's top.
    void CopyPlanes(const ChromaFormat& format, uint16_t x, uint16_t y, uint16_t width,
                    uint16_t height, size_t firstRow, size_t yStride, size_t cStride,
                    const uint8_t* yPlane, const uint8_t* cbPlane, const uint8_t* crPlane,
                    const uint8_t* skipMask) const;

    // Output origin and row length (pixels) of a rectangle at (x, y).
    uint32_t* OutputOrigin(uint16_t x, uint16_t y) const;
    size_t OutputStride(uint16_t width) const;

    std::shared_ptr<YCbCr4xxToArgb32::IYCbCr4xxToArgb32> converter;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    bool rectLocal = false;
    uint32_t* frameBuffer = nullptr;
    uint8_t* yOut = nullptr;
    uint8_t* cbOut = nullptr;
    uint8_t* crOut = nullptr;
    int32_t contrastLevel = -1;
    // Depths 8, 6, 5, 4, 3 and 2 bits; table of depth n maps 0..2^n - 1 onto
    // itself.
    uint8_t contrastTable8[256] = {};
    uint8_t contrastTable6[64] = {};
    uint8_t contrastTable5[32] = {};
    uint8_t contrastTable4[16] = {};
    uint8_t contrastTable3[8] = {};
    uint8_t contrastTable2[4] = {};
    bool clientPostprocessingEnabled = false;
    // Chosen once, at construction, from the processor features.
    std::shared_ptr<IClientPostprocessing> postprocessing;
    std::shared_ptr<IQuantizedToArgb32> quantizedToArgb32;
};

}  // namespace quendix
}  // namespace Velmora
