// Stream buffers: the client's byte source for the perform functions.

#include "csharp_binding/export_frame.h"
#include "csharp_binding/streambuffer_csharp.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixStreambuffer* csharp_NativeImageDecodingHelper_createStreambuffer(
    QuendixLogger* logger, ReadCallback readCallback, ReleaseCallback releaseCallback) {
    // A stream buffer without a read callback could never deliver a byte. A
    // null release callback is allowed: the tail is then not released.
    if (readCallback == nullptr) {
        return nullptr;
    }
    return CreateGuarded<QuendixStreambuffer>(
        logger, "csharp_NativeImageDecodingHelper_createStreambuffer", LoggerFromHandle(logger),
        readCallback, releaseCallback);
}

void csharp_NativeImageDecodingHelper_deleteStreambuffer(QuendixStreambuffer* streambuffer) {
    DeleteObject(streambuffer);
}

}  // extern "C"
