#pragma once

// What every exported function shares: turning handles into library objects,
// the create and delete patterns, the catch rule that turns an
// ImageDecoderException into -1 and one log line, and the frame that keeps
// every other exception inside the library.
//
// This library's own rule: no exception ever leaves an exported function. A
// C caller would abort ("terminate called") and a managed caller would die,
// so an allocation failure, a refused argument or any other exception ends
// the call with the export's failure value (-1, or a null handle) and one
// log line through the call's logger:
//   "Exception occured in <export> <the exception's what()>\n"
// The ImageDecoderException of a guarded region keeps its own line, the
// export's format filled with the exception's message. An argument that an
// export refuses before it does anything gives
//   "Error occured in <export> <cause>\n"
// Both are in the same shape (and spelling) as the ImageDecoderException
// lines, so that a client reads all of them alike. A null handle that an
// export needs gives its failure value without a line and without touching
// anything; a null logger is allowed everywhere and drops the lines.

#include <cstdint>
#include <exception>
#include <utility>

#include "csharp_binding/logger_csharp.h"
#include "csharp_binding/quendix_csharp.h"
#include "csharp_binding/streambuffer_csharp.h"
#include "quendix2/iimage_decoder.h"
#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_renderer.h"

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

// One of this library's own lines, "<kind> occured in <export> <cause>\n".
// A logger that throws loses the line and nothing else.
inline void LogExportLine(QuendixLogger* logger, const char* kind, const char* exportName,
                          const char* cause) noexcept {
    try {
        LogPrintf(LoggerFromHandle(logger), "%s occured in %s %s\n", kind, exportName, cause);
    } catch (...) {
    }
}

// An argument refused before the export does anything.
inline void LogRefusal(QuendixLogger* logger, const char* exportName, const char* cause) noexcept {
    LogExportLine(logger, "Error", exportName, cause);
}

// The outer frame of every export that can fail: runs work() and turns any
// exception that leaves it into failure and one line naming the export and
// the cause.
template <typename Result, typename Work>
Result CallShielded(QuendixLogger* logger, const char* exportName, Result failure,
                    Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& exception) {
        LogExportLine(logger, "Exception", exportName, exception.what());
    } catch (...) {
        LogExportLine(logger, "Exception", exportName, "unknown exception");
    }
    return failure;
}

// Create pattern: allocate, construct with the call's arguments, hand out the
// address. Nothing is caught here; the create exports run it through
// CreateGuarded.
template <typename Object, typename Handle, typename... Args>
Handle* CreateObject(Args&&... args) {
    return ToHandle<Handle>(new Object(std::forward<Args>(args)...));
}

// A create export: any failure of the allocation or the constructor gives a
// null handle and one line.
template <typename Object, typename Handle, typename... Args>
Handle* CreateGuarded(QuendixLogger* logger, const char* exportName, Args&&... args) noexcept {
    return CallShielded<Handle*>(logger, exportName, nullptr, [&] {
        return CreateObject<Object, Handle>(std::forward<Args>(args)...);
    });
}

// Delete pattern: a null handle does nothing; otherwise the object is
// destroyed as its most derived type and freed.
template <typename Object, typename Handle>
void DeleteObject(Handle* handle) {
    delete FromHandle<Object>(handle);
}

// Catch rule of a guarded region (perform and draw functions): runs work();
// an ImageDecoderException is logged once through logger with the export's
// own format (which takes the exception text as its one %s) and gives -1.
// Every other exception passes through to the export's CallShielded frame.
template <typename Result, typename Work>
Result CallGuarded(QuendixLogger* logger, const char* format, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const ImageDecoderException& exception) {
        LogPrintf(LoggerFromHandle(logger), format, exception.what());
        return static_cast<Result>(-1);
    }
}

// A decoder create export of either codec: Decoder is constructed with
// (renderer, stream buffer, logger, thread count widened with its sign,
// version, chroma format). A null renderer or stream buffer gives a null
// handle at once; a failed construction (a refused thread count, an
// allocation failure) a null handle and one line, possibly after the
// decoder's threading line.
template <typename Decoder, typename Handle>
Handle* CreateDecoder(const char* exportName, QuendixRenderer* renderer,
                      QuendixStreambuffer* streambuffer, QuendixLogger* logger, int32_t threadCount,
                      int32_t version, int32_t chromaFormat) noexcept {
    if (renderer == nullptr || streambuffer == nullptr) {
        return nullptr;
    }
    return CreateGuarded<Decoder, Handle>(
        logger, exportName, FromHandle<ImageDecoderRenderer>(renderer),
        static_cast<IStreambuffer*>(FromHandle<StreambufferCSharp>(streambuffer)),
        LoggerFromHandle(logger), static_cast<uint64_t>(static_cast<int64_t>(threadCount)),
        static_cast<uint32_t>(version), static_cast<uint32_t>(chromaFormat));
}

// The arguments of a perform call that its frame uses itself.
struct UpdateArgs {
    int32_t byteCount;
    uint32_t flags;
    uint16_t frameWidth;
    uint16_t frameHeight;
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
};

// The frame of a perform export of either codec:
// 1. a null stream buffer, renderer or decoder: -1, nothing else happens;
// 2. a renderer or stream buffer other than the ones the decoder was created
//    with (it would read and draw through its own): -1 and one line,
//    nothing else happens;
// 3. StreambufferCSharp::Prepare with byteCount widened with its sign, then
//    the decoder's SetFrameSize, both outside the guarded region;
// 4. the guarded region: the renderer's frame geometry (rectangle-local),
//    setOutputs(renderer) with the codec's outputs, and the decode;
// 5. StreambufferCSharp::Finish after a decode that returned or ended with
//    an ImageDecoderException (its line already logged, result -1).
// Any other exception, from any step, ends the call with -1 and one line,
// leaving what that step leaves on failure: a failed Prepare changes
// nothing, a failed SetFrameSize records no frame size, and Finish is not
// called.
template <typename SetOutputs>
int64_t PerformUpdate(const char* exportName, const char* format, const UpdateArgs& args,
                      QuendixStreambuffer* streambuffer, QuendixRenderer* renderer,
                      IImageDecoder* decoder, QuendixLogger* logger,
                      SetOutputs&& setOutputs) noexcept {
    if (streambuffer == nullptr || renderer == nullptr || decoder == nullptr) {
        return -1;
    }
    StreambufferCSharp* stream = FromHandle<StreambufferCSharp>(streambuffer);
    ImageDecoderRenderer* target = FromHandle<ImageDecoderRenderer>(renderer);
    if (decoder->Renderer() != target) {
        LogRefusal(logger, exportName, "renderer is not the decoder's own");
        return -1;
    }
    if (decoder->Streambuffer() != static_cast<IStreambuffer*>(stream)) {
        LogRefusal(logger, exportName, "stream buffer is not the decoder's own");
        return -1;
    }
    return CallShielded<int64_t>(logger, exportName, -1, [&] {
        stream->Prepare(static_cast<uint64_t>(static_cast<int64_t>(args.byteCount)));
        decoder->SetFrameSize(args.frameWidth, args.frameHeight);
        const int64_t result = CallGuarded<int64_t>(logger, format, [&] {
            target->SetFrameGeometry(args.frameWidth, args.frameHeight, true);
            setOutputs(*target);
            return decoder->Decode(args.flags, 0, args.x, args.y, args.width, args.height);
        });
        stream->Finish();
        return result;
    });
}

}  // namespace binding
}  // namespace quendix
}  // namespace Velmora
