// Loggers and the version query.

#include "csharp_binding/export_frame.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::binding;

extern "C" {

QuendixLogger* csharp_NativeImageDecodingHelper_createLogger(LogCallback callback) {
    return CreateObject<LoggerCSharp, QuendixLogger>(callback);
}

void csharp_NativeImageDecodingHelper_deleteLogger(QuendixLogger* logger) {
    DeleteObject<LoggerCSharp>(logger);
}

int32_t csharp_NativeImageDecodingHelper_getVersion(void) {
    return 8;
}

}  // extern "C"
