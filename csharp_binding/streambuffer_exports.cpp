// Stream buffers: the client's byte source for the perform functions.

#include "csharp_binding/export_frame.h"
#include "csharp_binding/streambuffer_csharp.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixStreambuffer* csharp_NativeImageDecodingHelper_createStreambuffer(
    QuendixLogger* logger, ReadCallback readCallback, ReleaseCallback releaseCallback) {
    return CreateObject<StreambufferCSharp, QuendixStreambuffer>(LoggerFromHandle(logger),
                                                                 readCallback, releaseCallback);
}

void csharp_NativeImageDecodingHelper_deleteStreambuffer(QuendixStreambuffer* streambuffer) {
    DeleteObject<StreambufferCSharp>(streambuffer);
}

}  // extern "C"
