// Drives ICT updates through the exported functions only, as the managed
// client does: the input chooses the stream version, chroma format, thread
// count, flags (quality step and the bits above it), frame size and update
// rectangle (also rectangles that do not fit the frame, are not multiples of
// 16 or end at the 16-bit edge), the outputs (ARGB32, the three planes, some
// of the planes, both or none), contrast and post-processing, how the read
// callback hands out the bytes (whole, one at a time, varying chunks, a
// failure part-way), and the stream itself. The converter and inverse
// transform variants are forced in turn.
//
// Raw inputs may also make one of a client's mistakes (a renderer or stream
// buffer other than the decoder's own, a negative byte count, a thread count
// far above the pool's limit or negative, no logger, no release callback):
// each must be refused as such, or work, without any crash.
//
// The other inputs describe valid updates written by the test suite's ICT
// stream writer (planes, which macroblocks are coded, record framing,
// quality step), now and then cut short. Each is decoded by a
// single-threaded and by a pooled decoder, which must agree with each other
// pixel for pixel and plane for plane, and with the writer's reconstruction:
// the planes themselves, or the DLL's own draw of them, and the box of the
// coded macroblocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "fuzz/perform_fuzz_host.h"
#include "quendix2/cpu_features.h"
#include "quendix2/inverse_transform/inverse_ict_factory.h"
#include "tests/support/export_client.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/update_request.h"

namespace {

// Which outputs the client hands to the perform call.
enum Outputs {
    kNoOutput = 0,
    kArgb = 1,
    kPlanes = 2,         // the frame buffer null
    kArgbAndPlanes = 3,  // the frame buffer wins; the planes stay untouched
    kSomePlanes = 4,     // Y and Cb only: nothing is written
};

// The ICT part of a raw input's header, after the shared one.
struct IctHeader {
    static constexpr size_t kSize = 3;

    int outputs = kArgb;
    int32_t contrast = 0;  // also levels the renderer ignores
    bool postprocessing = false;
    bool ictSetters = false;  // the ICT family's setters, else the renderer's

    static IctHeader Parse(const uint8_t* data, size_t size) {
        uint8_t b[kSize] = {};
        for (size_t i = 0; i < kSize && i < size; ++i) {
            b[i] = data[i];
        }
        IctHeader h;
        h.outputs = b[0] % 5;
        h.contrast = static_cast<int8_t>(b[1]);
        h.postprocessing = b[2] & 1;
        h.ictSetters = (b[2] >> 1) & 1;
        return h;
    }
};

// An update and how the client has its renderer draw it.
struct Update : quendix_test::UpdateRequest {
    IctHeader look;
};

struct Outcome {
    int64_t result = 0;
    size_t reads = 0;
    std::string line;  // the call's log line, if any
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> y, cb, cr;
};

struct IctExports {
    using Decoder = QuendixDecoderIct;
    // The inverse transform's line and the threading line.
    static constexpr unsigned kCreateLines = 2;
    static Decoder* Create(QuendixRenderer* renderer, QuendixStreambuffer* stream,
                           QuendixLogger* logger, int32_t threads, int32_t version,
                           int32_t chromaFormat) {
        return csharp_ImageDecoderICT_createImageDecoder(renderer, stream, logger, threads, version,
                                                         chromaFormat);
    }
    static void Delete(Decoder* decoder) { csharp_ImageDecoderICT_deleteImageDecoder(decoder); }
};

// Chroma divisors of a format; format 3 (no format) sized like 4:4:4.
uint32_t DivX(int32_t chromaFormat) {
    return chromaFormat == 0 || chromaFormat == 1 ? 2 : 1;
}
uint32_t DivY(int32_t chromaFormat) {
    return chromaFormat == 0 ? 2 : 1;
}

void SetLook(QuendixRenderer* renderer, const IctHeader& look) {
    if (look.ictSetters) {
        csharp_ImageDecoderICT_setContrastEnhance(renderer, look.contrast);
        csharp_ImageDecoderICT_setClientPostprocessingEnabled(renderer, look.postprocessing);
    } else {
        csharp_YCbCrRenderer_setContrastEnhance(renderer, look.contrast);
        csharp_YCbCrRenderer_setClientPostprocessingEnabled(renderer, look.postprocessing);
    }
}

// Whether every value is 0: the first is, and every byte equals the one a
// value further on. One memcmp, where a loop would cost a coverage callback
// per value (outputs of raw inputs reach 255 x 255 pixels).
template <typename T>
bool AllZero(const std::vector<T>& values) {
    return values.empty() || (values[0] == 0 && std::memcmp(values.data(), values.data() + 1,
                                                            (values.size() - 1) * sizeof(T)) == 0);
}

// One perform call on fresh objects, through the exports only. The outputs
// hold the update rectangle only, as the client allocates them.
Outcome Perform(const Update& update, int32_t threads, const std::vector<uint8_t>& bytes,
                int chunkMode, size_t failAfterReads, int misuse = perform_fuzz::kNoMisuse) {
    Outcome outcome;
    const size_t pixels = static_cast<size_t>(update.width) * update.height;
    const size_t chroma = static_cast<size_t>(update.width / DivX(update.chromaFormat)) *
                          (update.height / DivY(update.chromaFormat));
    const int outputs = update.look.outputs;
    if (outputs == kArgb || outputs == kArgbAndPlanes) {
        outcome.pixels.assign(pixels, 0);
    }
    if (outputs == kPlanes || outputs == kArgbAndPlanes || outputs == kSomePlanes) {
        outcome.y.assign(pixels, 0);
        outcome.cb.assign(chroma, 0);
    }
    if (outputs == kPlanes || outputs == kArgbAndPlanes) {
        outcome.cr.assign(chroma, 0);
    }
    const auto data = [](auto& v) { return v.empty() ? nullptr : v.data(); };
    const perform_fuzz::PerformOutcome performed = perform_fuzz::PerformOnFreshObjects<IctExports>(
        update, threads, bytes, chunkMode, failAfterReads, misuse,
        [&](QuendixRenderer* renderer) { SetLook(renderer, update.look); },
        [&](const perform_fuzz::PerformCall<QuendixDecoderIct>& call) {
            return csharp_ImageDecoderICT_performICT(
                call.byteCount, data(outcome.pixels), data(outcome.y), data(outcome.cb),
                data(outcome.cr), update.flags, update.frameWidth, update.frameHeight, update.x,
                update.y, update.width, update.height, call.stream, call.renderer, call.decoder,
                call.logger);
        },
        [&] {
            return AllZero(outcome.pixels) && AllZero(outcome.y) && AllZero(outcome.cb) &&
                   AllZero(outcome.cr);
        });
    outcome.result = performed.result;
    outcome.reads = performed.reads;
    outcome.line = performed.line;
    // Planes are written only when all three are given without a frame
    // buffer; a failed update draws nothing.
    if ((outputs != kPlanes || outcome.result == -1) &&
        !(AllZero(outcome.y) && AllZero(outcome.cb) && AllZero(outcome.cr))) {
        std::abort();
    }
    if (outcome.result == -1 && !AllZero(outcome.pixels)) {
        std::abort();
    }
    return outcome;
}

// Arbitrary arguments and bytes: the decode may fail, but never crash. The
// input is the shared fixed header (fuzz/perform_fuzz_host.h), the ICT
// header, then the stream, so that seeds can carry real updates.
void RawUpdate(const uint8_t* data, size_t size) {
    const perform_fuzz::Header header = perform_fuzz::Header::Parse(data, size);
    const size_t ictStart = std::min(size, perform_fuzz::Header::kSize);
    Update update;
    update.version = header.version;
    update.chromaFormat = header.chromaFormat;
    update.flags = header.flags;
    update.frameWidth = header.frameWidth;
    update.frameHeight = header.frameHeight;
    update.x = header.x;
    update.y = header.y;
    update.width = header.width;
    update.height = header.height;
    update.look = IctHeader::Parse(data + ictStart, size - ictStart);
    const size_t streamStart = std::min(size, ictStart + IctHeader::kSize);
    const Outcome outcome =
        Perform(update, header.threads, std::vector<uint8_t>(data + streamStart, data + size),
                header.chunkMode, header.failAfterReads, header.misuse);
    // Chroma format 3 is no format: the update decodes nothing, reads
    // nothing, draws nothing and gives 0.
    const bool madeAndCalled = header.misuse == perform_fuzz::kNoMisuse ||
                               header.misuse == perform_fuzz::kNoLogger ||
                               header.misuse == perform_fuzz::kNoReleaseCallback;
    if (header.chromaFormat == 3 && madeAndCalled &&
        (outcome.result != 0 || outcome.reads != 0 || !AllZero(outcome.pixels))) {
        std::abort();
    }
    // The codec's own faults carry its line; a refused argument the frame's.
    if (outcome.result == -1 && !outcome.line.empty() &&
        outcome.line.rfind("ImageDecoderException occured in csharp_ImageDecoderICT_performICT ",
                           0) != 0 &&
        outcome.line.rfind("Error occured in csharp_ImageDecoderICT_performICT ", 0) != 0 &&
        outcome.line.rfind("Exception occured in csharp_ImageDecoderICT_performICT ", 0) != 0) {
        std::abort();
    }
}

// The natural picture of a size, format and seed. Drawing one costs more than
// decoding it, and the mutations of one input mostly keep these four, so the
// last few pictures are kept.
const quendix_test::IctPlanes& NaturalPicture(uint16_t width, uint16_t height, int32_t chromaFormat,
                                              uint32_t seed) {
    struct Kept {
        uint32_t seed = 0;
        quendix_test::IctPlanes planes;  // width 0 until first used
    };
    // Replaced in turn, so that a picture drawn frees as many blocks as it
    // allocates (libFuzzer runs an input again when it looks like a leak).
    static std::array<Kept, 4> kept;
    static size_t next = 0;
    for (const Kept& k : kept) {
        if (k.seed == seed && k.planes.width == width && k.planes.height == height &&
            k.planes.chromaFormat == static_cast<uint32_t>(chromaFormat)) {
            return k.planes;
        }
    }
    Kept& k = kept[next];
    next = (next + 1) % kept.size();
    k.seed = seed;
    k.planes = quendix_test::MakeIctPlanes(width, height, static_cast<uint32_t>(chromaFormat));
    quendix_test::FillNatural(k.planes, seed);
    return k.planes;
}

// A valid update described by the input, decoded single-threaded and pooled:
// both must give the same result, pixels and planes, and those of the
// writer's reconstruction.
void GeneratedUpdate(FuzzedDataProvider& input) {
    Update update;
    update.version = input.ConsumeIntegralInRange(0, 2);
    update.chromaFormat = input.ConsumeIntegralInRange(0, 2);
    const uint32_t quality = input.ConsumeIntegralInRange(0, 15);
    // The bits above the quality step change nothing.
    update.flags = quality | (input.ConsumeIntegral<uint32_t>() << 4);
    const bool pastEdge = perform_fuzz::ConsumeRectangle(input, update);
    update.look.outputs = input.ConsumeBool() ? kArgb : kPlanes;
    update.look.contrast = input.ConsumeBool() ? input.ConsumeIntegralInRange(0, 100) : 0;
    update.look.postprocessing = input.ConsumeBool();
    update.look.ictSetters = input.ConsumeBool();
    const int32_t threads = input.ConsumeIntegralInRange(1, 4);
    const int chunkMode = input.ConsumeIntegralInRange(0, 2);

    quendix_test::IctPlanes planes =
        quendix_test::MakeIctPlanes(update.width, update.height, update.chromaFormat);
    const uint32_t fill = input.ConsumeIntegralInRange(0, 2);
    const uint32_t seed = input.ConsumeIntegral<uint32_t>();
    if (fill == 0) {
        planes = NaturalPicture(update.width, update.height, update.chromaFormat, seed);
    } else if (fill == 1) {
        quendix_test::FillRandom(planes, seed);
    } else {
        quendix_test::FillSmooth(planes, seed);
    }
    std::vector<uint8_t> coded((update.width / 16) * (update.height / 16));
    for (auto& byte : coded) {
        byte = input.ConsumeIntegralInRange(0, 3) != 0;
    }
    quendix_test::IctStreamWriter writer(update.version, update.chromaFormat, quality);
    const bool endCode = input.ConsumeBool();
    const uint8_t zeroLengths = input.ConsumeIntegral<uint8_t>();
    const uint8_t longForms = input.ConsumeIntegral<uint8_t>();
    const uint8_t runForms = input.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> bytes = writer.EncodeUpdate(planes, coded, endCode, [&](size_t index) {
        quendix_test::RecordOptions options;
        // Some records leave their length out (0), so the calling thread
        // decodes them itself while the others run on the pool.
        if ((zeroLengths >> (index % 8)) & 1) {
            options.mcuBytes = 0;
        }
        options.longLengthForm = (longForms >> (index % 8)) & 1;
        options.paddingBit = index & 1;
        options.runForm = (runForms >> (index % 8)) & 1 ? quendix_test::RunForm::Long
                                                        : quendix_test::RunForm::Shortest;
        return options;
    });
    // Now and then the update is cut short: it may still decode (the cut
    // fell in bits the walk never needs), or fail with one of the stream's
    // two lines; the two decoders may differ there, since a job's copy of a
    // record needs all of it.
    const bool cut = input.ConsumeIntegralInRange(0, 7) == 0;
    if (cut) {
        bytes = quendix_test::Truncated(
            bytes, input.ConsumeIntegralInRange<size_t>(0, bytes.empty() ? 0 : bytes.size() - 1));
    }

    const Outcome single = Perform(update, 0, bytes, chunkMode, 0);
    const Outcome pooled = Perform(update, threads, bytes, chunkMode, 0);
    const std::string streamError =
        "ImageDecoderException occured in csharp_ImageDecoderICT_performICT StreamError\n";
    const std::string noMoreBytes =
        "ImageDecoderException occured in csharp_ImageDecoderICT_performICT Stream has no more "
        "bytes!\n";
    for (const Outcome* outcome : {&single, &pooled}) {
        const bool expectedLine =
            outcome->line == streamError || (cut && outcome->line == noMoreBytes);
        if (outcome->result == -1 && !expectedLine) {
            std::abort();
        }
    }
    if (cut && !pastEdge) {
        return;
    }
    if (single.result != pooled.result || single.pixels != pooled.pixels || single.y != pooled.y ||
        single.cb != pooled.cb || single.cr != pooled.cr) {
        std::abort();
    }
    // Past the edge the DirtyRect could wrap: refused, nothing drawn.
    if (pastEdge) {
        if (single.result != -1) {
            std::abort();
        }
        return;
    }

    // Both must also be right: the writer's reconstruction with the
    // transform variant the decoders use, in the planes or drawn by the DLL,
    // for the coded macroblocks, and the box of those macroblocks.
    std::shared_ptr<Velmora::quendix::InverseTransform::InverseIct::IInverseIct> transform =
        Velmora::quendix::InverseTransform::InverseIct::CreateInverseIct(nullptr, true);
    quendix_test::IctPlanes expected =
        quendix_test::MakeIctPlanes(update.width, update.height, update.chromaFormat);
    writer.Reconstruct(expected, *transform);
    const int64_t expectedResult =
        quendix_test::ExpectedDirtyRect(coded, update.width / 16u, update.x, update.y);
    // Within the edge no field wraps, so no update packs to -1.
    if (single.result != expectedResult || single.result == -1) {
        std::abort();
    }
    if (update.look.outputs == kPlanes) {
        if (single.y != expected.y || single.cb != expected.cb || single.cr != expected.cr) {
            std::abort();
        }
        return;
    }
    std::vector<uint8_t> skipMask(coded.size());
    for (size_t i = 0; i < coded.size(); ++i) {
        skipMask[i] = !coded[i];
    }
    std::vector<uint32_t> drawn(single.pixels.size(), 0);
    quendix_test::ExportClient drawing(quendix_test::ClientObjects::DrawingOnly());
    SetLook(drawing.renderer, update.look);
    const auto draw = update.chromaFormat == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420
                      : update.chromaFormat == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422
                                                 : csharp_YCbCrRenderer_drawDataYCBCR444;
    const int32_t drawResult =
        draw(drawing.renderer, drawing.logger, drawn.data(), update.frameWidth, update.frameHeight,
             update.x, update.y, update.width, update.height, update.width, expected.y.data(),
             expected.cb.data(), expected.cr.data(), skipMask.data());
    if (drawResult != 0 || single.pixels != drawn) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    perform_fuzz::RunInput(data, size, RawUpdate, GeneratedUpdate);
    return 0;
}
