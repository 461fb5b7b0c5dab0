// A native Windows client of the DLL, run under wine64 by the test suite: it
// loads quendix_csharp_x64.dll by name at run time, as the managed client
// does, resolves every function of csharp_binding/quendix_csharp.h with
// GetProcAddress and decodes real updates (written by the test suite's
// stream writers) through its own log, read and release callbacks,
// single-threaded and pooled, checking the pixels, results, releases and log
// lines. Every decode and draw goes through the DLL; of the library it links
// only what the ICT stream writer's model of the expected samples needs (the
// code and quantisation tables and the inverse transform variants).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/inverse_transform/inverse_ict_factory.h"
#include "tests/support/callback_slot.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/lbe_stream_writer.h"
#include "tests/support/scripted_host.h"

namespace {

using quendix_test::CallbackSlot;
using quendix_test::ScriptedHost;

// Every function of the public header, in its order.
#define QUENDIX_EXPORTED_FUNCTIONS(X)                        \
    X(csharp_NativeImageDecodingHelper_createLogger)         \
    X(csharp_NativeImageDecodingHelper_deleteLogger)         \
    X(csharp_NativeImageDecodingHelper_getVersion)           \
    X(csharp_NativeImageDecodingHelper_createStreambuffer)   \
    X(csharp_NativeImageDecodingHelper_deleteStreambuffer)   \
    X(csharp_NativeImageDecodingHelper_createRCRenderer)     \
    X(csharp_NativeImageDecodingHelper_deleteRCRenderer)     \
    X(csharp_YCbCrRenderer_drawDataYCBCR420)                 \
    X(csharp_YCbCrRenderer_drawDataYCBCR422)                 \
    X(csharp_YCbCrRenderer_drawDataYCBCR444)                 \
    X(csharp_YCbCrRenderer_drawDataYCBCR420Quantized)        \
    X(csharp_YCbCrRenderer_drawDataYCBCR422Quantized)        \
    X(csharp_YCbCrRenderer_drawDataYCBCR444Quantized)        \
    X(csharp_YCbCrRenderer_setClientPostprocessingEnabled)   \
    X(csharp_YCbCrRenderer_setContrastEnhance)               \
    X(csharp_ImageDecoderICT_createImageDecoder)             \
    X(csharp_ImageDecoderICT_deleteImageDecoder)             \
    X(csharp_ImageDecoderICT_performICT)                     \
    X(csharp_ImageDecoderICT_setClientPostprocessingEnabled) \
    X(csharp_ImageDecoderICT_setContrastEnhance)             \
    X(csharp_ImageDecoderLBE_createImageDecoder)             \
    X(csharp_ImageDecoderLBE_deleteImageDecoder)             \
    X(csharp_ImageDecoderLBE_performLBE)                     \
    X(csharp_ImageDecoderLBE_setClientPostprocessingEnabled) \
    X(csharp_ImageDecoderLBE_setContrastEnhance)

// The resolved functions, typed by the header's own declarations.
struct Exports {
#define QUENDIX_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    QUENDIX_EXPORTED_FUNCTIONS(QUENDIX_DECLARE_POINTER)
#undef QUENDIX_DECLARE_POINTER
};

Exports g_dll;
int g_passed = 0;
int g_failed = 0;

void Expect(bool condition, const std::string& what) {
    if (condition) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    Function function = nullptr;
    static_assert(sizeof(function) == sizeof(address), "function pointers of one size");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

// Resolves every function of the header; each one missing is a failure.
void ResolveAll(HMODULE module) {
    int resolved = 0;
    int total = 0;
#define QUENDIX_RESOLVE(name)                               \
    ++total;                                                \
    g_dll.name = Resolve<decltype(&::name)>(module, #name); \
    if (g_dll.name != nullptr) {                            \
        ++resolved;                                         \
    } else {                                                \
        Expect(false, #name " is not exported");            \
    }
    QUENDIX_EXPORTED_FUNCTIONS(QUENDIX_RESOLVE)
#undef QUENDIX_RESOLVE
    std::printf("%d of %d functions resolved\n", resolved, total);
}

// The log callback's lines; a C callback has no user pointer.
std::mutex g_logLock;
std::vector<std::string> g_lines;

void LogLine(const char* message) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_lines.push_back(message);
}

std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::vector<std::string> lines;
    lines.swap(g_lines);
    return lines;
}

// The script of the one session in use.
ScriptedHost g_host;

// The handles one client keeps: a logger, a stream buffer over the scripted
// host's callbacks and a renderer.
class Session {
public:
    Session() : callbacks(g_host.Behaviour()) {
        logger = g_dll.csharp_NativeImageDecodingHelper_createLogger(&LogLine);
        stream = g_dll.csharp_NativeImageDecodingHelper_createStreambuffer(logger, callbacks.Read(),
                                                                           callbacks.Release());
        renderer = g_dll.csharp_NativeImageDecodingHelper_createRCRenderer(logger);
        Expect(logger != nullptr && stream != nullptr && renderer != nullptr, "session handles");
    }
    ~Session() {
        g_dll.csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
        g_dll.csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
        g_dll.csharp_NativeImageDecodingHelper_deleteLogger(logger);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CallbackSlot callbacks;
    QuendixLogger* logger;
    QuendixStreambuffer* stream;
    QuendixRenderer* renderer;
};

// Scripts the host to deliver the update in reads of at most chunk bytes (0:
// all in one read), the last of them followed by tail bytes that the decode
// does not read and must hand back.
void Serve(const std::vector<uint8_t>& bytes, size_t chunk, const std::vector<uint8_t>& tail) {
    const size_t step = chunk == 0 ? std::max<size_t>(bytes.size(), 1) : chunk;
    std::vector<ScriptedHost::Answer> script;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t end = std::min(bytes.size(), at + step);
        std::vector<uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == bytes.size()) {
            part.insert(part.end(), tail.begin(), tail.end());
        }
        script.push_back(ScriptedHost::Deliver(std::move(part)));
    }
    g_host.Reset();
    g_host.Script(std::move(script));
}

void Version() {
    Expect(g_dll.csharp_NativeImageDecodingHelper_getVersion() == 8, "version 8");
}

// The 8-bit draws of flat mid-grey planes give one opaque colour in every
// chroma format.
void EightBitDraws() {
    Session session;
    for (const std::string& line : TakeLines()) {
        std::printf("renderer created: %s\n", line.c_str());
    }
    // Level 0 and no post-processing, through each family's setters: the
    // draws below show the plain conversion.
    g_dll.csharp_YCbCrRenderer_setContrastEnhance(session.renderer, 0);
    g_dll.csharp_YCbCrRenderer_setClientPostprocessingEnabled(session.renderer, false);
    g_dll.csharp_ImageDecoderICT_setContrastEnhance(session.renderer, 0);
    g_dll.csharp_ImageDecoderICT_setClientPostprocessingEnabled(session.renderer, false);
    const auto draws = {g_dll.csharp_YCbCrRenderer_drawDataYCBCR420,
                        g_dll.csharp_YCbCrRenderer_drawDataYCBCR422,
                        g_dll.csharp_YCbCrRenderer_drawDataYCBCR444};
    std::vector<uint32_t> first;
    for (const auto draw : draws) {
        std::vector<uint8_t> y(32 * 16, 128);
        std::vector<uint8_t> cb(32 * 16, 128);
        std::vector<uint8_t> cr(32 * 16, 128);
        std::vector<uint8_t> mask(2, 0);
        std::vector<uint32_t> frame(32 * 16, 0);
        const int32_t result = draw(session.renderer, session.logger, frame.data(), 32, 16, 0, 0,
                                    32, 16, 32, y.data(), cb.data(), cr.data(), mask.data());
        Expect(result == 0, "8-bit draw result");
        Expect((frame[0] >> 24) == 0xFF, "8-bit draw is opaque");
        Expect(std::all_of(frame.begin(), frame.end(), [&](uint32_t p) { return p == frame[0]; }),
               "8-bit draw of flat planes is one colour");
        if (first.empty()) {
            first = frame;
        } else {
            Expect(frame == first, "8-bit draws agree across chroma formats");
        }
    }
    Expect(TakeLines().empty(), "8-bit draws log nothing");
}

// LBE updates of every chroma format through the perform export, decoded by
// a single-threaded and a pooled decoder, served whole and in small reads:
// the pixels must be the DLL's own client draw of the encoded index planes,
// the result the box of the coded macroblocks, the unread tail handed back,
// and the only log line the decoder's threading line.
void LbeDecoding() {
    const uint16_t width = 96, height = 64, frameWidth = 128, frameHeight = 96;
    const uint16_t x = 16, y = 32;
    const uint32_t mode = 7;
    const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(mode);
    const uint32_t columns = width / 16;
    const std::vector<uint8_t> tail = {0xAA, 0xBB, 0xCC};
    for (uint32_t format = 0; format <= 2; ++format) {
        quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(width, height, format);
        quendix_test::FillRandom(planes, widths, 17 + format);
        std::vector<uint8_t> coded(columns * (height / 16), 1);
        coded[1] = coded[7] = coded[8] = coded[22] = coded[23] = 0;
        std::vector<uint8_t> skipMask(coded.size());
        for (size_t i = 0; i < coded.size(); ++i) {
            skipMask[i] = coded[i] ? 0 : 1;
        }
        // The DLL's own draw of the encoded planes, from a renderer of its own.
        std::vector<uint32_t> expected(static_cast<size_t>(width) * height, 0);
        {
            Session session;
            std::vector<uint8_t> yCopy = planes.y;
            const auto draw = format == 0   ? g_dll.csharp_YCbCrRenderer_drawDataYCBCR420Quantized
                              : format == 1 ? g_dll.csharp_YCbCrRenderer_drawDataYCBCR422Quantized
                                            : g_dll.csharp_YCbCrRenderer_drawDataYCBCR444Quantized;
            Expect(
                draw(session.renderer, session.logger, expected.data(), frameWidth, frameHeight,
                     static_cast<uint8_t>(widths.yBits), static_cast<uint8_t>(widths.cBits), x, y,
                     width, height, width, yCopy.data(), planes.c.data(), skipMask.data()) == 0,
                "quantized draw result");
        }
        const int64_t box = quendix_test::ExpectedDirtyRect(coded, columns, x, y);

        struct Run {
            int32_t version;
            int32_t threads;
            const char* line;
        };
        const Run runs[] = {
            {1, 0, "Using singlethreaded LBE decoder."},
            {2, 0, "Using singlethreaded LBE decoder."},
            {2, 4, "Using multithreaded parallel LBE decoder with 4 threads."},
        };
        for (const Run& run : runs) {
            // Every skip-run form, long length fields, and records without a
            // length that the calling thread decodes even with a pool.
            const std::vector<uint8_t> bytes =
                quendix_test::LbeStreamWriter(static_cast<uint32_t>(run.version), format, mode)
                    .EncodeUpdate(planes, coded, true, [](size_t i) {
                        quendix_test::RecordOptions options;
                        options.runForm = i % 3 == 0   ? quendix_test::RunForm::Long
                                          : i % 3 == 1 ? quendix_test::RunForm::Short
                                                       : quendix_test::RunForm::Shortest;
                        options.longLengthForm = i % 4 == 1;
                        if (i % 5 == 2) {
                            options.mcuBytes = 0;
                        }
                        return options;
                    });
            for (size_t chunk : {size_t{0}, size_t{50}}) {
                const std::string what = "LBE format " + std::to_string(format) + " version " +
                                         std::to_string(run.version) + ", " +
                                         std::to_string(run.threads) + " threads, reads of " +
                                         std::to_string(chunk) + ": ";
                Session session;
                TakeLines();
                g_dll.csharp_ImageDecoderLBE_setContrastEnhance(session.renderer, 0);
                g_dll.csharp_ImageDecoderLBE_setClientPostprocessingEnabled(session.renderer,
                                                                            false);
                QuendixDecoderLbe* decoder = g_dll.csharp_ImageDecoderLBE_createImageDecoder(
                    session.renderer, session.stream, session.logger, run.threads, run.version,
                    static_cast<int32_t>(format));
                Expect(decoder != nullptr, what + "decoder handle");
                const std::vector<std::string> created = TakeLines();
                Expect(created.size() == 1 && created[0] == run.line, what + "threading line");

                for (int round = 0; round < 2; ++round) {
                    Serve(bytes, chunk, tail);
                    std::vector<uint32_t> frame(static_cast<size_t>(width) * height, 0);
                    const int64_t result = g_dll.csharp_ImageDecoderLBE_performLBE(
                        static_cast<int32_t>(bytes.size() + tail.size()), frame.data(), mode,
                        frameWidth, frameHeight, x, y, width, height, session.stream,
                        session.renderer, decoder, session.logger);
                    Expect(result == box, what + "DirtyRect");
                    Expect(frame == expected, what + "pixels");
                    const auto& releases = g_host.releases;
                    Expect(releases.size() == 1 && releases[0].bytes == tail,
                           what + "the unread tail handed back");
                    Expect(TakeLines().empty(), what + "nothing logged");
                }

                // A truncated update: -1 and one line, nothing drawn.
                std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
                Serve(truncated, chunk, {});
                std::vector<uint32_t> untouched(static_cast<size_t>(width) * height, 0);
                const int64_t result = g_dll.csharp_ImageDecoderLBE_performLBE(
                    static_cast<int32_t>(truncated.size()), untouched.data(), mode, frameWidth,
                    frameHeight, x, y, width, height, session.stream, session.renderer, decoder,
                    session.logger);
                Expect(result == -1, what + "truncated update fails");
                const std::vector<std::string> lines = TakeLines();
                Expect(lines.size() == 1 &&
                           lines[0] ==
                               "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE "
                               "Stream has no more bytes!\n",
                       what + "the truncated update's line");
                Expect(std::all_of(untouched.begin(), untouched.end(),
                                   [](uint32_t p) { return p == 0; }),
                       what + "nothing drawn for a truncated update");

                g_dll.csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
                Expect(TakeLines().empty(), what + "deleting logs nothing");
            }
        }
    }
}

// The 8-bit draw export of a chroma format.
decltype(&csharp_YCbCrRenderer_drawDataYCBCR420) EightBitDraw(uint32_t format) {
    return format == 0   ? g_dll.csharp_YCbCrRenderer_drawDataYCBCR420
           : format == 1 ? g_dll.csharp_YCbCrRenderer_drawDataYCBCR422
                         : g_dll.csharp_YCbCrRenderer_drawDataYCBCR444;
}

// ICT updates of every chroma format through the perform export, decoded by
// a single-threaded and a pooled decoder, served whole and in small reads:
// the pixels must be the DLL's own 8-bit draw of the writer's reconstruction
// (with the inverse transform variant the DLL chooses on this processor),
// the result the box of the coded macroblocks, the unread tail handed back,
// and the only lines the decoder's transform and threading lines. Decoded
// into the three planes instead, the samples are the reconstruction itself,
// not stretched by the renderer's contrast.
void IctDecoding() {
    const uint16_t width = 96, height = 64, frameWidth = 128, frameHeight = 96;
    const uint16_t x = 16, y = 32;
    const uint32_t quality = 9;
    const uint32_t columns = width / 16;
    const std::vector<uint8_t> tail = {0xAA, 0xBB, 0xCC};
    const std::shared_ptr<Velmora::quendix::InverseTransform::InverseIct::IInverseIct> transform =
        Velmora::quendix::InverseTransform::InverseIct::CreateInverseIct(nullptr, true);
    const std::string performLine =
        "ImageDecoderException occured in csharp_ImageDecoderICT_performICT ";
    for (uint32_t format = 0; format <= 2; ++format) {
        quendix_test::IctPlanes planes = quendix_test::MakeIctPlanes(width, height, format);
        quendix_test::FillNatural(planes, 23 + format);
        std::vector<uint8_t> coded(columns * (height / 16), 1);
        coded[0] = coded[7] = coded[8] = coded[22] = coded[23] = 0;
        std::vector<uint8_t> skipMask(coded.size());
        for (size_t i = 0; i < coded.size(); ++i) {
            skipMask[i] = coded[i] ? 0 : 1;
        }
        const int64_t box = quendix_test::ExpectedDirtyRect(coded, columns, x, y);

        struct Run {
            int32_t version;
            int32_t threads;
            const char* line;
        };
        const Run runs[] = {
            {1, 0, "Using singlethreaded ICT decoder."},
            {2, 0, "Using singlethreaded ICT decoder."},
            {2, 4, "Using multithreaded parallel ICT decoder with 4 threads."},
        };
        for (const Run& run : runs) {
            // Every skip-run form, long length fields, and records without a
            // length that the calling thread decodes even with a pool.
            quendix_test::IctStreamWriter writer(static_cast<uint32_t>(run.version), format,
                                                 quality);
            const std::vector<uint8_t> bytes =
                writer.EncodeUpdate(planes, coded, true, [](size_t i) {
                    quendix_test::RecordOptions options;
                    options.runForm = i % 3 == 0   ? quendix_test::RunForm::Long
                                      : i % 3 == 1 ? quendix_test::RunForm::Short
                                                   : quendix_test::RunForm::Shortest;
                    options.longLengthForm = i % 4 == 1;
                    if (i % 5 == 2) {
                        options.mcuBytes = 0;
                    }
                    options.paddingBit = i & 1;
                    return options;
                });
            // The reconstruction, and the DLL's own draw of it from a
            // renderer of its own, at contrast 0 without post-processing.
            quendix_test::IctPlanes expected = quendix_test::MakeIctPlanes(width, height, format);
            writer.Reconstruct(expected, *transform);
            std::vector<uint32_t> expectedPixels(static_cast<size_t>(width) * height, 0);
            {
                Session session;
                std::vector<uint8_t> yCopy = expected.y;
                Expect(EightBitDraw(format)(session.renderer, session.logger, expectedPixels.data(),
                                            frameWidth, frameHeight, x, y, width, height, width,
                                            yCopy.data(), expected.cb.data(), expected.cr.data(),
                                            skipMask.data()) == 0,
                       "8-bit draw of the reconstruction");
            }
            for (size_t chunk : {size_t{0}, size_t{50}}) {
                const std::string what = "ICT format " + std::to_string(format) + " version " +
                                         std::to_string(run.version) + ", " +
                                         std::to_string(run.threads) + " threads, reads of " +
                                         std::to_string(chunk) + ": ";
                Session session;
                TakeLines();
                g_dll.csharp_ImageDecoderICT_setContrastEnhance(session.renderer, 0);
                g_dll.csharp_ImageDecoderICT_setClientPostprocessingEnabled(session.renderer,
                                                                            false);
                QuendixDecoderIct* decoder = g_dll.csharp_ImageDecoderICT_createImageDecoder(
                    session.renderer, session.stream, session.logger, run.threads, run.version,
                    static_cast<int32_t>(format));
                Expect(decoder != nullptr, what + "decoder handle");
                const std::vector<std::string> created = TakeLines();
                Expect(created.size() == 2 && created[0].rfind("Inverse ICT is ", 0) == 0 &&
                           created[1] == run.line,
                       what + "transform and threading lines");

                for (int round = 0; round < 2; ++round) {
                    Serve(bytes, chunk, tail);
                    std::vector<uint32_t> frame(static_cast<size_t>(width) * height, 0);
                    const int64_t result = g_dll.csharp_ImageDecoderICT_performICT(
                        static_cast<int32_t>(bytes.size() + tail.size()), frame.data(), nullptr,
                        nullptr, nullptr, quality, frameWidth, frameHeight, x, y, width, height,
                        session.stream, session.renderer, decoder, session.logger);
                    Expect(result == box, what + "DirtyRect");
                    Expect(frame == expectedPixels, what + "pixels");
                    const auto& releases = g_host.releases;
                    Expect(releases.size() == 1 && releases[0].bytes == tail,
                           what + "the unread tail handed back");
                    Expect(TakeLines().empty(), what + "nothing logged");
                }

                // The same update into the three planes, at contrast 100:
                // the decoded samples, unstretched, of the coded macroblocks.
                g_dll.csharp_ImageDecoderICT_setContrastEnhance(session.renderer, 100);
                Serve(bytes, chunk, tail);
                std::vector<uint8_t> yOut(expected.y.size(), 0);
                std::vector<uint8_t> cbOut(expected.cb.size(), 0);
                std::vector<uint8_t> crOut(expected.cr.size(), 0);
                const int64_t planeResult = g_dll.csharp_ImageDecoderICT_performICT(
                    static_cast<int32_t>(bytes.size() + tail.size()), nullptr, yOut.data(),
                    cbOut.data(), crOut.data(), quality, frameWidth, frameHeight, x, y, width,
                    height, session.stream, session.renderer, decoder, session.logger);
                Expect(planeResult == box, what + "DirtyRect of the plane decode");
                Expect(yOut == expected.y && cbOut == expected.cb && crOut == expected.cr,
                       what + "planes are the reconstruction");
                Expect(TakeLines().empty(), what + "nothing logged for the plane decode");
                g_dll.csharp_ImageDecoderICT_setContrastEnhance(session.renderer, 0);

                // A truncated update: -1 and one line, nothing drawn.
                const std::vector<uint8_t> truncated =
                    quendix_test::Truncated(bytes, bytes.size() / 2);
                Serve(truncated, chunk, {});
                std::vector<uint32_t> untouched(static_cast<size_t>(width) * height, 0);
                const int64_t result = g_dll.csharp_ImageDecoderICT_performICT(
                    static_cast<int32_t>(truncated.size()), untouched.data(), nullptr, nullptr,
                    nullptr, quality, frameWidth, frameHeight, x, y, width, height, session.stream,
                    session.renderer, decoder, session.logger);
                Expect(result == -1, what + "truncated update fails");
                const std::vector<std::string> lines = TakeLines();
                Expect(lines.size() == 1 && lines[0] == performLine + "Stream has no more bytes!\n",
                       what + "the truncated update's line");
                Expect(std::all_of(untouched.begin(), untouched.end(),
                                   [](uint32_t p) { return p == 0; }),
                       what + "nothing drawn for a truncated update");

                g_dll.csharp_ImageDecoderICT_deleteImageDecoder(decoder);
                Expect(TakeLines().empty(), what + "deleting logs nothing");
            }
        }
    }
}

// One area of the interface that the client runs.
// Calls on objects that the perform under way is using, made from inside its
// read callback: a draw on its renderer and a perform on its decoder and
// stream buffer are refused with -1 and one line each, deleting its decoder
// or renderer does nothing, and the perform gives what it gives alone.
void ObjectsInUse() {
    const uint16_t size = 32;
    const uint32_t mode = 7;
    const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(mode);
    quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(size, size, 0);
    quendix_test::FillRandom(planes, widths, 5);
    const std::vector<uint8_t> bytes =
        quendix_test::LbeStreamWriter(1, 0, mode).EncodeUpdate(planes);
    const int32_t byteCount = static_cast<int32_t>(bytes.size());
    const int64_t box = (int64_t{size} << 16) | size;

    Session session;
    QuendixDecoderLbe* decoder = g_dll.csharp_ImageDecoderLBE_createImageDecoder(
        session.renderer, session.stream, session.logger, 0, 1, 0);
    Expect(decoder != nullptr, "in use: decoder handle");
    auto perform = [&](std::vector<uint32_t>& frame) {
        frame.assign(size_t{size} * size, 0);
        return g_dll.csharp_ImageDecoderLBE_performLBE(byteCount, frame.data(), mode, size, size, 0,
                                                       0, size, size, session.stream,
                                                       session.renderer, decoder, session.logger);
    };
    std::vector<uint32_t> alone;
    Serve(bytes, 0, {});
    Expect(perform(alone) == box, "in use: the update alone");
    TakeLines();

    int32_t drawResult = 0;
    int64_t performResult = 0;
    std::vector<uint32_t> untouched(size_t{size} * size, 0);
    std::vector<uint32_t> nestedFrame;
    bool nested = false;
    session.callbacks.SetRead([&](uint8_t* buffer, int32_t count) {
        const int32_t result = g_host.Read(buffer, count);
        if (!nested) {
            nested = true;
            std::vector<uint8_t> y(size_t{size} * size, 128);
            std::vector<uint8_t> mask(4, 0);
            drawResult = g_dll.csharp_YCbCrRenderer_drawDataYCBCR420(
                session.renderer, session.logger, untouched.data(), size, size, 0, 0, size, size,
                size, y.data(), y.data(), y.data(), mask.data());
            performResult = perform(nestedFrame);
            g_dll.csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
            g_dll.csharp_NativeImageDecodingHelper_deleteRCRenderer(session.renderer);
        }
        return result;
    });
    std::vector<uint32_t> frame;
    Serve(bytes, 0, {});
    Expect(perform(frame) == box, "in use: the perform under way gives its DirtyRect");
    Expect(frame == alone, "in use: the perform under way gives its pixels");
    session.callbacks.SetRead(g_host.Behaviour().read);
    Expect(drawResult == -1 && performResult == -1, "in use: the nested calls are refused");
    Expect(
        std::all_of(untouched.begin(), untouched.end(), [](uint32_t p) { return p == 0; }) &&
            std::all_of(nestedFrame.begin(), nestedFrame.end(), [](uint32_t p) { return p == 0; }),
        "in use: the nested calls draw nothing");
    const std::vector<std::string> lines = TakeLines();
    Expect(
        lines == std::vector<std::string>{"Error occured in csharp_YCbCrRenderer_drawDataYCBCR420 "
                                          "renderer in use\n",
                                          "Error occured in csharp_ImageDecoderLBE_performLBE "
                                          "stream buffer in use\n"},
        "in use: one line for each refused call");

    // The refused deletes left both objects working.
    Serve(bytes, 0, {});
    Expect(perform(frame) == box && frame == alone, "in use: the objects work afterwards");
    g_dll.csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
}

struct Suite {
    const char* name;
    void (*run)();
};

}  // namespace

int main() {
    HMODULE module = LoadLibraryA("quendix_csharp_x64.dll");
    if (module == nullptr) {
        std::printf("FAILED: LoadLibrary(quendix_csharp_x64.dll): error %lu\n", GetLastError());
        return 1;
    }
    ResolveAll(module);
    if (g_failed != 0) {
        return 1;
    }

    const Suite suites[] = {
        {"version", &Version},
        {"8-bit draws", &EightBitDraws},
        {"LBE decoding", &LbeDecoding},
        {"ICT decoding", &IctDecoding},
        {"objects in use", &ObjectsInUse},
    };
    for (const Suite& suite : suites) {
        std::printf("%s\n", suite.name);
        suite.run();
    }
    FreeLibrary(module);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
