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
//
// One object serves one call at a time. A call that needs a stream buffer,
// renderer or decoder that another call is using at that moment (a client
// callback that calls back into the library, or another thread) is refused
// without waiting: -1 for a perform or draw, with one line through its
// logger,
//   "Error occured in <export> <object> in use\n"
// (<object> "stream buffer", "renderer" or "decoder", the first in that
// order that is in use), and nothing for a setter or a delete. Loggers are
// shared freely; a logger that a call is using is not deleted. The marks
// are taken at the export boundary only; the library's internals and pool
// workers never see them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <utility>

#include "csharp_binding/logger_csharp.h"
#include "csharp_binding/quendix_csharp.h"
#include "csharp_binding/streambuffer_csharp.h"
#include "quendix2/iimage_decoder.h"
#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_lbe.h"
#include "quendix2/image_decoder_renderer.h"

namespace Velmora {
namespace quendix {
namespace binding {

// Whether calls are using an object: 0 when none is, kAlone while one call
// has the object to itself, otherwise the number of calls sharing it. A call
// takes its mark by one compare-and-swap and never waits on one.
class UseMark {
public:
    // Takes the object for one call (or for good, for a delete): false when
    // any call is using it.
    bool TryTakeAlone() noexcept {
        int32_t idle = 0;
        return users.compare_exchange_strong(idle, kAlone, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void ReleaseAlone() noexcept { users.store(0, std::memory_order_release); }

    // One more call sharing the object (a logger), and one fewer.
    void Share() noexcept { users.fetch_add(1, std::memory_order_acquire); }
    void Unshare() noexcept { users.fetch_sub(1, std::memory_order_release); }

private:
    static constexpr int32_t kAlone = -1;
    std::atomic<int32_t> users{0};
};

// The object behind a handle: the library object with the binding's mark
// beside it, so that the library itself knows nothing of the calls that use
// it. A handle is still the address of the library object.
template <typename Object>
class Marked final : public Object {
public:
    using Object::Object;

    UseMark use;
};

// Which library object each handle type stands for, one declaration per
// handle type (never defined: only their result types are used).
LoggerCSharp LibraryObject(QuendixLogger*);
StreambufferCSharp LibraryObject(QuendixStreambuffer*);
ImageDecoderRenderer LibraryObject(QuendixRenderer*);
ImageDecoderIct LibraryObject(QuendixDecoderIct*);
ImageDecoderLbe LibraryObject(QuendixDecoderLbe*);
// The object behind a handle of type Handle.
template <typename Handle>
using ObjectOf = Marked<decltype(LibraryObject(static_cast<Handle*>(nullptr)))>;

// A handle is the address of the object behind it. Handle types are
// distinct incomplete C types, so the conversion is a reinterpretation.
template <typename Handle>
ObjectOf<Handle>* FromHandle(Handle* handle) {
    return reinterpret_cast<ObjectOf<Handle>*>(handle);
}

template <typename Handle>
Handle* ToHandle(ObjectOf<Handle>* object) {
    return reinterpret_cast<Handle*>(object);
}

inline ILogger* LoggerFromHandle(QuendixLogger* handle) {
    return FromHandle(handle);
}

// The words that name an object in use in the refusal line.
constexpr const char* kStreambufferInUse = "stream buffer in use";
constexpr const char* kRendererInUse = "renderer in use";
constexpr const char* kDecoderInUse = "decoder in use";

// One object that a call needs to itself, and the cause its refusal names.
struct CallObject {
    UseMark& use;
    const char* inUseCause;
};

// The marks that one call holds from its start to its return: its logger
// (if any) shared, and each of its objects (at most three, a perform's) to
// itself, all of them or none.
class CallMarks {
public:
    // Takes the objects in the order given. At the first one in use, gives
    // back those already taken and keeps its cause.
    CallMarks(QuendixLogger* logger, std::initializer_list<CallObject> objects) noexcept
        : loggerUse(logger != nullptr ? &FromHandle(logger)->use : nullptr) {
        if (loggerUse != nullptr) {
            loggerUse->Share();
        }
        for (const CallObject& object : objects) {
            if (!object.use.TryTakeAlone()) {
                held = false;
                inUseCause = object.inUseCause;
                ReleaseObjects();
                return;
            }
            taken[takenCount++] = &object.use;
        }
    }
    ~CallMarks() {
        ReleaseObjects();
        if (loggerUse != nullptr) {
            loggerUse->Unshare();
        }
    }
    CallMarks(const CallMarks&) = delete;
    CallMarks& operator=(const CallMarks&) = delete;

    // Whether the call holds every object it asked for; if not, the cause
    // naming the first one found in use.
    bool Held() const { return held; }
    const char* InUseCause() const { return inUseCause; }

private:
    static constexpr size_t kMaxObjects = 3;

    void ReleaseObjects() noexcept {
        while (takenCount > 0) {
            taken[--takenCount]->ReleaseAlone();
        }
    }

    UseMark* const loggerUse;
    UseMark* taken[kMaxObjects] = {};
    size_t takenCount = 0;
    bool held = true;
    const char* inUseCause = nullptr;
};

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
template <typename Handle, typename... Args>
Handle* CreateObject(Args&&... args) {
    return ToHandle<Handle>(new ObjectOf<Handle>(std::forward<Args>(args)...));
}

// A create export: any failure of the allocation or the constructor gives a
// null handle and one line. The logger, which the constructors log through,
// counts as in use meanwhile; no other object is marked.
template <typename Handle, typename... Args>
Handle* CreateGuarded(QuendixLogger* logger, const char* exportName, Args&&... args) noexcept {
    const CallMarks marks(logger, {});
    return CallShielded<Handle*>(logger, exportName, nullptr,
                                 [&] { return CreateObject<Handle>(std::forward<Args>(args)...); });
}

// Delete pattern: a null handle, or an object that a call is using, is left
// alone; otherwise the object is taken for good, destroyed as its most
// derived type and freed.
template <typename Handle>
void DeleteObject(Handle* handle) noexcept {
    if (handle == nullptr || !FromHandle(handle)->use.TryTakeAlone()) {
        return;
    }
    delete FromHandle(handle);
}

// A call without a logger or a result (a setter): work(object) with the
// object marked; nothing for a null handle or an object in use.
template <typename Handle, typename Work>
void WithObjectAlone(Handle* handle, Work&& work) noexcept {
    if (handle == nullptr) {
        return;
    }
    ObjectOf<Handle>* object = FromHandle(handle);
    const CallMarks marks(nullptr, {{object->use, nullptr}});
    if (marks.Held()) {
        std::forward<Work>(work)(*object);
    }
}

// A call that logs and can fail (a perform or a draw): work() with the
// logger shared and the objects marked; when one of them is in use, the
// refusal line and failure, and nothing is touched.
template <typename Result, typename Work>
Result WithObjectsMarked(QuendixLogger* logger, const char* exportName, Result failure,
                         std::initializer_list<CallObject> objects, Work&& work) noexcept {
    const CallMarks marks(logger, objects);
    if (!marks.Held()) {
        LogRefusal(logger, exportName, marks.InUseCause());
        return failure;
    }
    return std::forward<Work>(work)();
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

// A decoder create export of either codec: the decoder that Handle stands
// for is constructed with (renderer, stream buffer, logger, thread count
// widened with its sign, version, chroma format). A null renderer or stream
// buffer gives a null handle at once; a failed construction (a refused
// thread count, an allocation failure) a null handle and one line, possibly
// after the decoder's threading line.
template <typename Handle>
Handle* CreateDecoder(const char* exportName, QuendixRenderer* renderer,
                      QuendixStreambuffer* streambuffer, QuendixLogger* logger, int32_t threadCount,
                      int32_t version, int32_t chromaFormat) noexcept {
    if (renderer == nullptr || streambuffer == nullptr) {
        return nullptr;
    }
    return CreateGuarded<Handle>(
        logger, exportName, static_cast<ImageDecoderRenderer*>(FromHandle(renderer)),
        static_cast<IStreambuffer*>(FromHandle(streambuffer)), LoggerFromHandle(logger),
        static_cast<uint64_t>(static_cast<int64_t>(threadCount)), static_cast<uint32_t>(version),
        static_cast<uint32_t>(chromaFormat));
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
// 2. the three marked, in that order; one in use: -1 and one line, nothing
//    else happens;
// 3. a renderer or stream buffer other than the ones the decoder was created
//    with (it would read and draw through its own): -1 and one line,
//    nothing else happens;
// 4. StreambufferCSharp::Prepare with byteCount widened with its sign, then
//    the decoder's SetFrameSize, both outside the guarded region;
// 5. the guarded region: the renderer's frame geometry (rectangle-local),
//    setOutputs(renderer) with the codec's outputs, and the decode;
// 6. StreambufferCSharp::Finish after a decode that returned or ended with
//    an ImageDecoderException (its line already logged, result -1).
// Any other exception, from any step, ends the call with -1 and one line,
// leaving what that step leaves on failure: a failed Prepare changes
// nothing, a failed SetFrameSize records no frame size, and Finish is not
// called. The marks are held until the call returns, callbacks included.
template <typename Decoder, typename SetOutputs>
int64_t PerformUpdate(const char* exportName, const char* format, const UpdateArgs& args,
                      QuendixStreambuffer* streambuffer, QuendixRenderer* renderer,
                      Marked<Decoder>* decoder, QuendixLogger* logger,
                      SetOutputs&& setOutputs) noexcept {
    if (streambuffer == nullptr || renderer == nullptr || decoder == nullptr) {
        return -1;
    }
    ObjectOf<QuendixStreambuffer>* stream = FromHandle(streambuffer);
    ObjectOf<QuendixRenderer>* target = FromHandle(renderer);
    return WithObjectsMarked<int64_t>(
        logger, exportName, -1,
        {{stream->use, kStreambufferInUse},
         {target->use, kRendererInUse},
         {decoder->use, kDecoderInUse}},
        [&] {
            if (decoder->Renderer() != target) {
                LogRefusal(logger, exportName, "renderer is not the decoder's own");
                return int64_t{-1};
            }
            if (decoder->Streambuffer() != static_cast<IStreambuffer*>(stream)) {
                LogRefusal(logger, exportName, "stream buffer is not the decoder's own");
                return int64_t{-1};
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
        });
}

}  // namespace binding
}  // namespace quendix
}  // namespace Velmora
