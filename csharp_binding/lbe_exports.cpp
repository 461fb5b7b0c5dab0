// LBE decoders: create, delete and decode one update into the client's
// ARGB32 buffer.

#include <cstdint>

#include "csharp_binding/export_frame.h"
#include "quendix2/image_decoder_lbe.h"
#include "quendix2/image_decoder_renderer.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixDecoderLbe* csharp_ImageDecoderLBE_createImageDecoder(QuendixRenderer* renderer,
                                                             QuendixStreambuffer* streambuffer,
                                                             QuendixLogger* logger,
                                                             int32_t threadCount, int32_t version,
                                                             int32_t chromaFormat) {
    // A negative count widened with its sign, like any count above the
    // pool's limit, is refused when a pool is to be made (version 2 and up).
    return CreateDecoder<QuendixDecoderLbe>("csharp_ImageDecoderLBE_createImageDecoder", renderer,
                                            streambuffer, logger, threadCount, version,
                                            chromaFormat);
}

void csharp_ImageDecoderLBE_deleteImageDecoder(QuendixDecoderLbe* decoder) {
    DeleteObject(decoder);
}

int64_t csharp_ImageDecoderLBE_performLBE(int32_t byteCount, uint32_t* frameBuffer, uint32_t flags,
                                          uint16_t frameWidth, uint16_t frameHeight, uint16_t x,
                                          uint16_t y, uint16_t width, uint16_t height,
                                          QuendixStreambuffer* streambuffer,
                                          QuendixRenderer* renderer, QuendixDecoderLbe* decoder,
                                          QuendixLogger* logger) {
    // LBE draws ARGB32 only: the renderer's plane outputs are not touched.
    return PerformUpdate(
        "csharp_ImageDecoderLBE_performLBE",
        "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE %s\n",
        UpdateArgs{byteCount, flags, frameWidth, frameHeight, x, y, width, height}, streambuffer,
        renderer, FromHandle(decoder), logger,
        [frameBuffer](ImageDecoderRenderer& target) { target.SetFrameBuffer(frameBuffer); });
}

}  // extern "C"
