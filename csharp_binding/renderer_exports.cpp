// Renderers, the client's draws of its own YCbCr or quantized index planes,
// and the renderer setters of all three families.

#include <cstdio>

#include "csharp_binding/export_frame.h"
#include "quendix2/image_decoder_renderer.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

namespace {

// How the chroma row length follows from the client's one stride: half of it
// (the quotient rounded toward zero) for the subsampled formats, the same for
// 4:4:4.
enum class ChromaStride { Half, Same };

// One client draw: the renderer's draw of the format, called as
// draw(renderer, yStride, cStride), inside the catch rule and the frame that
// keeps every other exception in the library. A null renderer gives -1 and
// nothing else; a renderer that another call is using, -1 and one line.
//
// The client gives one row length, that of its luma plane. Taking its low 16
// bits, as the strides passed on are defined, makes luma and chroma strides
// that disagree with each other and with the client's planes once the stride
// is negative or 65,536 or more (65,568 gives 32 for luma and 32,784 for
// chroma), and a stride shorter than the rectangle's width overlaps its rows.
// Those strides are refused first, with -1 and one line, before anything is
// read or written. From the width up to 65,535 the low 16 bits are the stride
// itself.
template <typename Draw>
int32_t GuardedDraw(const char* exportName, const char* format, QuendixRenderer* handle,
                    QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
                    uint16_t frameHeight, uint16_t width, int32_t stride, ChromaStride chroma,
                    Draw draw) noexcept {
    if (handle == nullptr) {
        return -1;
    }
    ObjectOf<QuendixRenderer>& renderer = *FromHandle(handle);
    return WithObjectsMarked<int32_t>(
        logger, exportName, -1, {{renderer.use, kRendererInUse}}, [&] {
            if (stride < 0 || stride > 0xFFFF || stride < width) {
                char cause[64];
                std::snprintf(cause, sizeof(cause), "stride %d outside %u to 65535",
                              static_cast<int>(stride), static_cast<unsigned>(width));
                LogRefusal(logger, exportName, cause);
                return -1;
            }
            const size_t yStride = static_cast<size_t>(stride);
            const size_t cStride = chroma == ChromaStride::Half ? yStride / 2 : yStride;
            return CallShielded<int32_t>(logger, exportName, -1, [&] {
                return CallGuarded<int32_t>(logger, format, [&] {
                    // Geometry and frame buffer; the plane outputs stay as
                    // they were last set on this renderer.
                    renderer.SetFrameGeometry(frameWidth, frameHeight, true);
                    renderer.SetFrameBuffer(frameBuffer);
                    draw(renderer, yStride, cStride);
                    return 0;
                });
            });
        });
}

// The setters do nothing for a null renderer or one that a call is using
// (a setter belongs between updates).
void SetPostprocessing(QuendixRenderer* renderer, bool enabled) {
    WithObjectAlone(renderer, [enabled](ImageDecoderRenderer& target) {
        target.SetClientPostprocessingEnabled(enabled);
    });
}

void SetContrast(QuendixRenderer* renderer, int32_t level) {
    WithObjectAlone(renderer,
                    [level](ImageDecoderRenderer& target) { target.SetContrastEnhance(level); });
}

}  // namespace

extern "C" {

QuendixRenderer* csharp_NativeImageDecodingHelper_createRCRenderer(QuendixLogger* logger) {
    return CreateGuarded<QuendixRenderer>(
        logger, "csharp_NativeImageDecodingHelper_createRCRenderer", LoggerFromHandle(logger));
}

void csharp_NativeImageDecodingHelper_deleteRCRenderer(QuendixRenderer* renderer) {
    DeleteObject(renderer);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR420(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR420",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR420 %s\n", renderer,
        logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Half,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr420(x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                                    skipMask);
        });
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR422(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR422",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR422 %s\n", renderer,
        logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Half,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr422(x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                                    skipMask);
        });
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR444(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR444",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR444 %s\n", renderer,
        logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Same,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr444(x, y, width, height, yStride, cStride, yPlane, cbPlane, crPlane,
                                    skipMask);
        });
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR420Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR420Quantized",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR420Quantized %s\n",
        renderer, logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Half,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr420Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                             height, yStride, cStride, yIndex, cIndex, skipMask);
        });
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR422Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR422Quantized",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR422Quantized %s\n",
        renderer, logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Half,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr422Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                             height, yStride, cStride, yIndex, cIndex, skipMask);
        });
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        "csharp_YCbCrRenderer_drawDataYCBCR444Quantized",
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR444Quantized %s\n",
        renderer, logger, frameBuffer, frameWidth, frameHeight, width, stride, ChromaStride::Same,
        [=](ImageDecoderRenderer& target, size_t yStride, size_t cStride) {
            target.DrawDataYCbCr444Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                             height, yStride, cStride, yIndex, cIndex, skipMask);
        });
}

void csharp_YCbCrRenderer_setClientPostprocessingEnabled(QuendixRenderer* renderer, bool enabled) {
    SetPostprocessing(renderer, enabled);
}

void csharp_YCbCrRenderer_setContrastEnhance(QuendixRenderer* renderer, int32_t level) {
    SetContrast(renderer, level);
}

// The decoder families' setters act on the renderer handle they are given.
void csharp_ImageDecoderICT_setClientPostprocessingEnabled(QuendixRenderer* renderer,
                                                           bool enabled) {
    SetPostprocessing(renderer, enabled);
}

void csharp_ImageDecoderICT_setContrastEnhance(QuendixRenderer* renderer, int32_t level) {
    SetContrast(renderer, level);
}

void csharp_ImageDecoderLBE_setClientPostprocessingEnabled(QuendixRenderer* renderer,
                                                           bool enabled) {
    SetPostprocessing(renderer, enabled);
}

void csharp_ImageDecoderLBE_setContrastEnhance(QuendixRenderer* renderer, int32_t level) {
    SetContrast(renderer, level);
}

}  // extern "C"
