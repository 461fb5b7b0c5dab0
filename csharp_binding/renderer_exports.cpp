// Renderers, the client's draws of its own YCbCr or quantized index planes,
// and the renderer setters of all three families.

#include "csharp_binding/export_frame.h"
#include "quendix2/image_decoder_renderer.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

namespace {

ImageDecoderRenderer* RendererFromHandle(QuendixRenderer* handle) {
    return FromHandle<ImageDecoderRenderer>(handle);
}

// The client gives one row length, that of its luma plane; it is taken from
// its low 16 bits. The chroma row length is half of it (the quotient rounded
// toward zero) for the subsampled formats and the same for 4:4:4.
size_t LumaStride(int32_t stride) {
    return static_cast<uint16_t>(stride);
}

size_t HalfChromaStride(int32_t stride) {
    return static_cast<uint16_t>(stride / 2);
}

// Geometry and frame buffer of a client draw; the plane outputs stay as they
// were last set on this renderer.
ImageDecoderRenderer* PrepareDraw(QuendixRenderer* handle, uint32_t* frameBuffer,
                                  uint16_t frameWidth, uint16_t frameHeight) {
    ImageDecoderRenderer* renderer = RendererFromHandle(handle);
    renderer->SetFrameGeometry(frameWidth, frameHeight, true);
    renderer->SetFrameBuffer(frameBuffer);
    return renderer;
}

// One client draw under the catch rule: geometry and frame buffer, then the
// renderer's draw of the format with the remaining arguments.
template <typename Draw, typename... Args>
int32_t GuardedDraw(QuendixRenderer* renderer, QuendixLogger* logger, const char* format,
                    uint32_t* frameBuffer, uint16_t frameWidth, uint16_t frameHeight, Draw draw,
                    Args... args) {
    return CallGuarded<int32_t>(logger, format, [&] {
        (PrepareDraw(renderer, frameBuffer, frameWidth, frameHeight)->*draw)(args...);
        return 0;
    });
}

void SetPostprocessing(QuendixRenderer* renderer, bool enabled) {
    RendererFromHandle(renderer)->SetClientPostprocessingEnabled(enabled);
}

void SetContrast(QuendixRenderer* renderer, int32_t level) {
    RendererFromHandle(renderer)->SetContrastEnhance(level);
}

}  // namespace

extern "C" {

QuendixRenderer* csharp_NativeImageDecodingHelper_createRCRenderer(QuendixLogger* logger) {
    return CreateObject<ImageDecoderRenderer, QuendixRenderer>(LoggerFromHandle(logger));
}

void csharp_NativeImageDecodingHelper_deleteRCRenderer(QuendixRenderer* renderer) {
    DeleteObject<ImageDecoderRenderer>(renderer);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR420(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR420 %s\n", frameBuffer,
        frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr420, x, y, width, height,
        LumaStride(stride), HalfChromaStride(stride), yPlane, cbPlane, crPlane, skipMask);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR422(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR422 %s\n", frameBuffer,
        frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr422, x, y, width, height,
        LumaStride(stride), HalfChromaStride(stride), yPlane, cbPlane, crPlane, skipMask);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR444(QuendixRenderer* renderer, QuendixLogger* logger,
                                              uint32_t* frameBuffer, uint16_t frameWidth,
                                              uint16_t frameHeight, uint16_t x, uint16_t y,
                                              uint16_t width, uint16_t height, int32_t stride,
                                              uint8_t* yPlane, const uint8_t* cbPlane,
                                              const uint8_t* crPlane, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR444 %s\n", frameBuffer,
        frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr444, x, y, width, height,
        LumaStride(stride), LumaStride(stride), yPlane, cbPlane, crPlane, skipMask);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR420Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR420Quantized %s\n",
        frameBuffer, frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr420Quantized,
        uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, LumaStride(stride),
        HalfChromaStride(stride), yIndex, cIndex, skipMask);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR422Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR422Quantized %s\n",
        frameBuffer, frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr422Quantized,
        uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, LumaStride(stride),
        HalfChromaStride(stride), yIndex, cIndex, skipMask);
}

int32_t csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask) {
    return GuardedDraw(
        renderer, logger,
        "ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR444Quantized %s\n",
        frameBuffer, frameWidth, frameHeight, &ImageDecoderRenderer::DrawDataYCbCr444Quantized,
        uiYValueSizeBits, uiCValueSizeBits, x, y, width, height, LumaStride(stride),
        LumaStride(stride), yIndex, cIndex, skipMask);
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
