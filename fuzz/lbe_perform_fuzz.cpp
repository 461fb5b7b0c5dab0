// Drives LBE updates through the exported functions only, as the managed
// client does: the input chooses the stream version, chroma format, thread
// count, flags, frame size and update rectangle (also rectangles that do not
// fit the frame or are not multiples of 16), how the read callback hands out
// the bytes (whole, one at a time, random chunks, a failure part-way), and
// the stream itself. The converter variant is forced in turn as well (LBE
// draws through the quantized tables, which every variant shares).
//
// Raw inputs may also make one of a client's mistakes (a renderer or stream
// buffer other than the decoder's own, a negative byte count, a thread count
// far above the pool's limit, no logger, no release callback): each must be
// refused as such, or work, without any crash.
//
// Half of the inputs are raw streams, which must only never crash. The other
// half are valid version-2 updates that the input describes (index planes,
// which macroblocks are coded, framing choices): each is decoded by a
// single-threaded and by a pooled decoder, which must agree with each other
// and with a client draw of the encoded planes, pixel for pixel, and give the
// box of the coded macroblocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "fuzz/perform_fuzz_host.h"
#include "quendix2/cpu_features.h"
#include "tests/support/export_client.h"
#include "tests/support/lbe_stream_writer.h"
#include "tests/support/update_request.h"

namespace {

using quendix_test::UpdateRequest;

struct Outcome {
    int64_t result;
    std::vector<uint32_t> pixels;
};

struct LbeExports {
    using Decoder = QuendixDecoderLbe;
    // The threading line.
    static constexpr unsigned kCreateLines = 1;
    static Decoder* Create(QuendixRenderer* renderer, QuendixStreambuffer* stream,
                           QuendixLogger* logger, int32_t threads, int32_t version,
                           int32_t chromaFormat) {
        return csharp_ImageDecoderLBE_createImageDecoder(renderer, stream, logger, threads, version,
                                                         chromaFormat);
    }
    static void Delete(Decoder* decoder) { csharp_ImageDecoderLBE_deleteImageDecoder(decoder); }
};

// One perform call on fresh objects, through the exports only.
Outcome Perform(const UpdateRequest& update, int32_t threads, const std::vector<uint8_t>& bytes,
                int chunkMode, size_t failAfterReads, int misuse = perform_fuzz::kNoMisuse) {
    // The output holds the update rectangle only, as the client allocates it.
    Outcome outcome;
    outcome.pixels.assign(static_cast<size_t>(update.width) * update.height, 0);
    const perform_fuzz::PerformOutcome performed = perform_fuzz::PerformOnFreshObjects<LbeExports>(
        update, threads, bytes, chunkMode, failAfterReads, misuse, [](QuendixRenderer*) {},
        [&](const perform_fuzz::PerformCall<QuendixDecoderLbe>& call) {
            return csharp_ImageDecoderLBE_performLBE(
                call.byteCount, outcome.pixels.data(), update.flags, update.frameWidth,
                update.frameHeight, update.x, update.y, update.width, update.height, call.stream,
                call.renderer, call.decoder, call.logger);
        },
        [&] {
            return std::all_of(outcome.pixels.begin(), outcome.pixels.end(),
                               [](uint32_t pixel) { return pixel == 0; });
        });
    outcome.result = performed.result;
    return outcome;
}

// Arbitrary arguments and bytes: the decode may fail, but never crash. The
// input is a fixed header (see fuzz/perform_fuzz_host.h) followed by the
// stream, so that seeds can carry real updates.
void RawUpdate(const uint8_t* data, size_t size) {
    const perform_fuzz::Header header = perform_fuzz::Header::Parse(data, size);
    UpdateRequest update;
    update.version = header.version;
    update.chromaFormat = header.chromaFormat;
    update.flags = header.flags;
    update.frameWidth = header.frameWidth;
    update.frameHeight = header.frameHeight;
    update.x = header.x;
    update.y = header.y;
    update.width = header.width;
    update.height = header.height;
    const size_t streamStart = std::min(size, perform_fuzz::Header::kSize);
    Perform(update, header.threads, std::vector<uint8_t>(data + streamStart, data + size),
            header.chunkMode, header.failAfterReads, header.misuse);
}

// A valid version-2 update described by the input, decoded single-threaded
// and pooled: both must give the same result and the same pixels.
void GeneratedUpdate(FuzzedDataProvider& input) {
    const std::vector<uint32_t> modes = quendix_test::LbeModes();
    UpdateRequest update;
    update.version = 2;
    update.chromaFormat = input.ConsumeIntegralInRange(0, 2);
    update.flags = modes[input.ConsumeIntegralInRange<size_t>(0, modes.size() - 1)];
    const bool pastEdge = perform_fuzz::ConsumeRectangle(input, update);
    const int32_t threads = input.ConsumeIntegralInRange(1, 4);
    const int chunkMode = input.ConsumeIntegralInRange(0, 2);

    quendix_test::LbePlanes planes =
        quendix_test::MakeLbePlanes(update.width, update.height, update.chromaFormat);
    const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(update.flags);
    quendix_test::FillRandom(planes, widths, input.ConsumeIntegral<uint32_t>());
    std::vector<uint8_t> coded((update.width / 16) * (update.height / 16));
    for (auto& byte : coded) {
        byte = input.ConsumeIntegralInRange(0, 3) != 0;
    }
    quendix_test::LbeStreamWriter writer(2, update.chromaFormat, update.flags);
    writer.useRestOfPass = input.ConsumeBool();
    const bool endCode = input.ConsumeBool();
    const uint8_t zeroLengths = input.ConsumeIntegral<uint8_t>();
    const uint8_t longForms = input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> bytes =
        writer.EncodeUpdate(planes, coded, endCode, [&](size_t index) {
            quendix_test::RecordOptions options;
            // Some records leave their length out (0), so the calling thread
            // decodes them itself while the others run on the pool.
            if ((zeroLengths >> (index % 8)) & 1) {
                options.mcuBytes = 0;
            }
            options.longLengthForm = (longForms >> (index % 8)) & 1;
            options.paddingBit = index & 1;
            return options;
        });

    const Outcome single = Perform(update, 0, bytes, chunkMode, 0);
    const Outcome pooled = Perform(update, threads, bytes, chunkMode, 0);
    if (single.result != pooled.result || single.pixels != pooled.pixels) {
        std::abort();
    }
    // Past the edge the DirtyRect could wrap: refused, nothing drawn.
    if (pastEdge) {
        if (single.result != -1 || std::any_of(single.pixels.begin(), single.pixels.end(),
                                               [](uint32_t pixel) { return pixel != 0; })) {
            std::abort();
        }
        return;
    }

    // Both must also be right: the pixels a client draw of the encoded planes
    // gives for the coded macroblocks, and the box of those macroblocks.
    std::vector<uint8_t> skipMask(coded.size());
    for (size_t i = 0; i < coded.size(); ++i) {
        skipMask[i] = !coded[i];
    }
    const int64_t expectedResult =
        quendix_test::ExpectedDirtyRect(coded, update.width / 16u, update.x, update.y);
    std::vector<uint32_t> expected(single.pixels.size(), 0);
    quendix_test::ExportClient drawing(quendix_test::ClientObjects::DrawingOnly());
    const auto draw = update.chromaFormat == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420Quantized
                      : update.chromaFormat == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422Quantized
                                                 : csharp_YCbCrRenderer_drawDataYCBCR444Quantized;
    const int32_t drawn =
        draw(drawing.renderer, drawing.logger, expected.data(), update.frameWidth,
             update.frameHeight, static_cast<uint8_t>(widths.yBits),
             static_cast<uint8_t>(widths.cBits), update.x, update.y, update.width, update.height,
             update.width, planes.y.data(), planes.c.data(), skipMask.data());
    // Within the edge no field wraps, so no update packs to -1.
    if (drawn != 0 || single.result != expectedResult || single.result == -1 ||
        single.pixels != expected) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    perform_fuzz::RunInput(data, size, RawUpdate, GeneratedUpdate);
    return 0;
}
