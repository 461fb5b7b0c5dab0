#pragma once

// What every exported function shares: turning handles into library objects,
// the create and delete patterns, and the catch rule that turns an
// ImageDecoderException into -1 and one log line.

#include <utility>

#include "csharp_binding/logger_csharp.h"
#include "csharp_binding/quendix_csharp.h"
#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_exception.h"

namespace Velmora {
namespace quendix {
namespace binding {

// A handle is the address of the library object behind it. Handle types are
// distinct incomplete C types, so the conversion is a reinterpretation.
template <typename Object, typename Handle>
Object* FromHandle(Handle* handle) {
    return reinterpret_cast<Object*>(handle);
}

template <typename Handle, typename Object>
Handle* ToHandle(Object* object) {
    return reinterpret_cast<Handle*>(object);
}

inline ILogger* LoggerFromHandle(QuendixLogger* handle) {
    return FromHandle<LoggerCSharp>(handle);
}

// Create pattern: allocate, construct with the call's arguments, hand out the
// address. Nothing is caught: a failure reaches the client and no handle
// results.
template <typename Object, typename Handle, typename... Args>
Handle* CreateObject(Args&&... args) {
    return ToHandle<Handle>(new Object(std::forward<Args>(args)...));
}

// Delete pattern: a null handle does nothing; otherwise the object is
// destroyed as its most derived type and freed.
template <typename Object, typename Handle>
void DeleteObject(Handle* handle) {
    delete FromHandle<Object>(handle);
}

// Catch rule of the perform and draw functions: runs work(); an
// ImageDecoderException is logged once through logger with the export's own
// format (which takes the exception text as its one %s) and gives -1. Every
// other exception passes through unchanged.
template <typename Result, typename Work>
Result CallGuarded(QuendixLogger* logger, const char* format, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const ImageDecoderException& exception) {
        LogPrintf(LoggerFromHandle(logger), format, exception.what());
        return static_cast<Result>(-1);
    }
}

}  // namespace binding
}  // namespace quendix
}  // namespace Velmora
