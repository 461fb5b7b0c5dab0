// Loggers and the version query.

#include "csharp_binding/export_frame.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixLogger* csharp_NativeImageDecodingHelper_createLogger(LogCallback callback) {
    // Without a callback there is nowhere to log to: a null handle, which
    // every other export takes as "drop the lines".
    if (callback == nullptr) {
        return nullptr;
    }
    return CreateGuarded<QuendixLogger>(nullptr, "csharp_NativeImageDecodingHelper_createLogger",
                                        callback);
}

void csharp_NativeImageDecodingHelper_deleteLogger(QuendixLogger* logger) {
    DeleteObject(logger);
}

int32_t csharp_NativeImageDecodingHelper_getVersion(void) {
    return 8;
}

}  // extern "C"
