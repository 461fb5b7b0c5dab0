// LBE decoders: create, delete and decode one update into the client's
// ARGB32 buffer.

#include <cstdint>

#include "csharp_binding/export_frame.h"
#include "csharp_binding/streambuffer_csharp.h"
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
    // The count is widened with its sign: a negative one becomes a count that
    // the pool refuses (std::invalid_argument reaches the client).
    return CreateObject<ImageDecoderLbe, QuendixDecoderLbe>(
        FromHandle<ImageDecoderRenderer>(renderer),
        static_cast<IStreambuffer*>(FromHandle<StreambufferCSharp>(streambuffer)),
        LoggerFromHandle(logger), static_cast<size_t>(static_cast<int64_t>(threadCount)),
        static_cast<uint32_t>(version), static_cast<uint32_t>(chromaFormat));
}

void csharp_ImageDecoderLBE_deleteImageDecoder(QuendixDecoderLbe* decoder) {
    DeleteObject<ImageDecoderLbe>(decoder);
}

int64_t csharp_ImageDecoderLBE_performLBE(int32_t byteCount, uint32_t* frameBuffer, uint32_t flags,
                                          uint16_t frameWidth, uint16_t frameHeight, uint16_t x,
                                          uint16_t y, uint16_t width, uint16_t height,
                                          QuendixStreambuffer* streambuffer,
                                          QuendixRenderer* renderer, QuendixDecoderLbe* decoder,
                                          QuendixLogger* logger) {
    if (streambuffer == nullptr || renderer == nullptr || decoder == nullptr) {
        return -1;
    }
    StreambufferCSharp* stream = FromHandle<StreambufferCSharp>(streambuffer);
    ImageDecoderRenderer* target = FromHandle<ImageDecoderRenderer>(renderer);
    ImageDecoderLbe* lbe = FromHandle<ImageDecoderLbe>(decoder);

    // Outside the guarded region: their failures reach the client.
    stream->Prepare(static_cast<uint64_t>(static_cast<int64_t>(byteCount)));
    lbe->SetFrameSize(frameWidth, frameHeight);

    const int64_t result = CallGuarded<int64_t>(
        logger, "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE %s\n", [&] {
            target->SetFrameGeometry(frameWidth, frameHeight, true);
            target->SetFrameBuffer(frameBuffer);
            return lbe->Decode(flags, 0, x, y, width, height);
        });
    // Reached after a successful decode and after a caught
    // ImageDecoderException; any other exception has left the call above.
    stream->Finish();
    return result;
}

}  // extern "C"
