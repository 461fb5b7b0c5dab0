// ICT decoders: create, delete and decode one update into the client's
// ARGB32 buffer or its Y, Cb and Cr planes.

#include <cstdint>

#include "csharp_binding/export_frame.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_renderer.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixDecoderIct* csharp_ImageDecoderICT_createImageDecoder(QuendixRenderer* renderer,
                                                             QuendixStreambuffer* streambuffer,
                                                             QuendixLogger* logger,
                                                             int32_t threadCount, int32_t version,
                                                             int32_t chromaFormat) {
    // A negative count widened with its sign, like any count above the
    // pool's limit, is refused when a pool is to be made (version 2 and up).
    return CreateDecoder<QuendixDecoderIct>("csharp_ImageDecoderICT_createImageDecoder", renderer,
                                            streambuffer, logger, threadCount, version,
                                            chromaFormat);
}

void csharp_ImageDecoderICT_deleteImageDecoder(QuendixDecoderIct* decoder) {
    DeleteObject(decoder);
}

int64_t csharp_ImageDecoderICT_performICT(int32_t byteCount, uint32_t* frameBuffer, uint8_t* yOut,
                                          uint8_t* cbOut, uint8_t* crOut, uint32_t flags,
                                          uint16_t frameWidth, uint16_t frameHeight, uint16_t x,
                                          uint16_t y, uint16_t width, uint16_t height,
                                          QuendixStreambuffer* streambuffer,
                                          QuendixRenderer* renderer, QuendixDecoderIct* decoder,
                                          QuendixLogger* logger) {
    return PerformUpdate("csharp_ImageDecoderICT_performICT",
                         "ImageDecoderException occured in csharp_ImageDecoderICT_performICT %s\n",
                         UpdateArgs{byteCount, flags, frameWidth, frameHeight, x, y, width, height},
                         streambuffer, renderer, FromHandle(decoder), logger,
                         [=](ImageDecoderRenderer& target) {
                             // Every output is set on every call, null included, so that no
                             // output of an earlier call stays in force.
                             target.SetFrameBuffer(frameBuffer);
                             target.SetYPlane(yOut);
                             target.SetCbPlane(cbOut);
                             target.SetCrPlane(crOut);
                         });
}

}  // extern "C"
