// ICT decoders: create, delete and decode one update into the client's
// ARGB32 buffer or its Y, Cb and Cr planes.

#include <cstdint>

#include "csharp_binding/export_frame.h"
#include "csharp_binding/streambuffer_csharp.h"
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
    // The count is widened with its sign: a negative one becomes a count that
    // the pool refuses.
    return CreateObject<ImageDecoderIct, QuendixDecoderIct>(
        FromHandle<ImageDecoderRenderer>(renderer),
        static_cast<IStreambuffer*>(FromHandle<StreambufferCSharp>(streambuffer)),
        LoggerFromHandle(logger), static_cast<size_t>(static_cast<int64_t>(threadCount)),
        static_cast<uint32_t>(version), static_cast<uint32_t>(chromaFormat));
}

void csharp_ImageDecoderICT_deleteImageDecoder(QuendixDecoderIct* decoder) {
    DeleteObject<ImageDecoderIct>(decoder);
}

int64_t csharp_ImageDecoderICT_performICT(int32_t byteCount, uint32_t* frameBuffer, uint8_t* yOut,
                                          uint8_t* cbOut, uint8_t* crOut, uint32_t flags,
                                          uint16_t frameWidth, uint16_t frameHeight, uint16_t x,
                                          uint16_t y, uint16_t width, uint16_t height,
                                          QuendixStreambuffer* streambuffer,
                                          QuendixRenderer* renderer, QuendixDecoderIct* decoder,
                                          QuendixLogger* logger) {
    if (streambuffer == nullptr || renderer == nullptr || decoder == nullptr) {
        return -1;
    }
    StreambufferCSharp* stream = FromHandle<StreambufferCSharp>(streambuffer);
    ImageDecoderRenderer* target = FromHandle<ImageDecoderRenderer>(renderer);
    ImageDecoderIct* ict = FromHandle<ImageDecoderIct>(decoder);

    // Outside the guarded region: their failures reach the client.
    stream->Prepare(static_cast<uint64_t>(static_cast<int64_t>(byteCount)));
    ict->SetFrameSize(frameWidth, frameHeight);

    const int64_t result = CallGuarded<int64_t>(
        logger, "ImageDecoderException occured in csharp_ImageDecoderICT_performICT %s\n", [&] {
            target->SetFrameGeometry(frameWidth, frameHeight, true);
            // Every output is set on every call, null included, so that no
            // output of an earlier call stays in force.
            target->SetFrameBuffer(frameBuffer);
            target->SetYPlane(yOut);
            target->SetCbPlane(cbOut);
            target->SetCrPlane(crOut);
            return ict->Decode(flags, 0, x, y, width, height);
        });
    // Reached after a successful decode and after a caught
    // ImageDecoderException; any other exception has left the call above.
    stream->Finish();
    return result;
}

}  // extern "C"
