#pragma once

// What the perform fuzzers of both codecs share: the fixed header of a raw
// input (also written by the seed tool), the host's read and release
// behaviours with their read patterns, the client mistakes a raw input can
// make, and one perform call on a fresh client's objects with the checks
// that every perform export's frame promises. Each fuzzer adds its codec's
// create, perform and delete exports and its outputs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/cpu_features.h"
#include "tests/support/export_client.h"
#include "tests/support/host_behaviour.h"
#include "tests/support/update_request.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace perform_fuzz {

// The fixed header of a raw input: every field is taken modulo its range, so
// any bytes are a valid header.
struct Header {
    static constexpr size_t kSize = 16;

    int32_t version = 0;       // 0..3
    int32_t chromaFormat = 0;  // 0..3 (3 is no format the codecs know)
    int32_t threads = 0;       // 0..4
    uint32_t flags = 0;
    uint16_t frameWidth = 0;  // multiples of 16 up to 128
    uint16_t frameHeight = 0;
    uint16_t width = 0;  // anything up to 255: fitting, too large or ragged
    uint16_t height = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    int chunkMode = 0;          // 0 whole, 1 one byte per read, 2 varying chunks
    size_t failAfterReads = 0;  // 0 never, else the read that fails
    int misuse = 0;             // 0..7: a client's mistake (enum Misuse), 0 none

    static Header Parse(const uint8_t* data, size_t size) {
        uint8_t b[kSize] = {};
        for (size_t i = 0; i < kSize && i < size; ++i) {
            b[i] = data[i];
        }
        Header h;
        h.version = b[0] % 4;
        h.misuse = (b[0] >> 2) % 8;
        h.chromaFormat = b[1] % 4;
        h.threads = b[2] % 5;
        h.flags = static_cast<uint32_t>(b[3]) | (static_cast<uint32_t>(b[4]) << 8) |
                  (static_cast<uint32_t>(b[5]) << 16) | (static_cast<uint32_t>(b[6]) << 24);
        h.frameWidth = static_cast<uint16_t>(16 * (b[7] % 9));
        h.frameHeight = static_cast<uint16_t>(16 * (b[8] % 9));
        h.width = b[9];
        h.height = b[10];
        h.x = static_cast<uint16_t>(b[11] | (b[12] << 8));
        h.y = b[13];
        h.chunkMode = b[14] % 3;
        h.failAfterReads = (b[15] & 0xF0) == 0xF0 ? 1 + (b[15] & 3) : 0;
        return h;
    }

    // The bytes that Parse reads back as this header (fields in range).
    void Write(uint8_t out[kSize]) const {
        out[0] = static_cast<uint8_t>(version | (misuse << 2));
        out[1] = static_cast<uint8_t>(chromaFormat);
        out[2] = static_cast<uint8_t>(threads);
        out[3] = static_cast<uint8_t>(flags);
        out[4] = static_cast<uint8_t>(flags >> 8);
        out[5] = static_cast<uint8_t>(flags >> 16);
        out[6] = static_cast<uint8_t>(flags >> 24);
        out[7] = static_cast<uint8_t>(frameWidth / 16);
        out[8] = static_cast<uint8_t>(frameHeight / 16);
        out[9] = static_cast<uint8_t>(width);
        out[10] = static_cast<uint8_t>(height);
        out[11] = static_cast<uint8_t>(x);
        out[12] = static_cast<uint8_t>(x >> 8);
        out[13] = static_cast<uint8_t>(y);
        out[14] = static_cast<uint8_t>(chunkMode);
        out[15] = failAfterReads ? static_cast<uint8_t>(0xF0 | ((failAfterReads - 1) & 3)) : 0;
    }
};

// What the read callback of one perform call serves, in the chunks the
// input chooses, and the checks of what the release callback hands back.
class Source {
public:
    Source(const std::vector<uint8_t>& bytes, int chunkMode, size_t failAfterReads)
        : bytes(bytes), chunkMode(chunkMode), failAfterReads(failAfterReads) {}

    int32_t Read(uint8_t* buffer, int32_t size) {
        ++reads;
        // A failed read, or one that delivers nothing, leaves the stream
        // buffer's last chunk as it was.
        if (failAfterReads != 0 && reads == failAfterReads) {
            return -1;
        }
        const size_t left = bytes.size() - offset;
        size_t n = std::min<size_t>(left, size > 0 ? static_cast<size_t>(size) : 0);
        if (chunkMode == 1) {
            n = std::min<size_t>(n, 1);
        } else if (chunkMode == 2) {
            n = std::min<size_t>(n, 1 + (reads * 7) % 13);
        }
        if (n != 0) {
            std::memcpy(buffer, bytes.data() + offset, n);
            lastBuffer = buffer;
            lastOffset = offset;
            lastDelivered = static_cast<int32_t>(n);
        }
        offset += n;
        return static_cast<int32_t>(n);
    }

    void Release(uint8_t* buffer, int32_t offset, int32_t count) {
        // The tail handed back lies inside what the last read delivered, and
        // is what the host wrote there; at most one release per call.
        ++releases;
        if (releases > 1 || buffer != lastBuffer || offset < 0 || count <= 0 ||
            static_cast<int64_t>(offset) + count > lastDelivered ||
            std::memcmp(buffer + offset, bytes.data() + lastOffset + offset,
                        static_cast<size_t>(count)) != 0) {
            std::abort();
        }
    }

    // The host behaviour of a client that reads from this source.
    quendix_test::HostBehaviour Behaviour() {
        return {[this](uint8_t* buffer, int32_t size) { return Read(buffer, size); },
                [this](uint8_t* buffer, int32_t offset, int32_t count) {
                    Release(buffer, offset, count);
                },
                nullptr};
    }

    size_t Reads() const { return reads; }

private:
    const std::vector<uint8_t>& bytes;
    const int chunkMode;          // 0 whole, 1 one byte, 2 varying chunks
    const size_t failAfterReads;  // 0 = never; else read number that fails
    size_t offset = 0;
    size_t reads = 0;
    // The last read that delivered bytes: the buffer, where in bytes it
    // started and how many it delivered.
    size_t lastOffset = 0;
    int32_t lastDelivered = 0;
    uint8_t* lastBuffer = nullptr;
    size_t releases = 0;
};

// The client's mistakes that a raw input can make.
enum Misuse {
    kNoMisuse = 0,
    kOtherRenderer = 1,      // perform with a renderer that is not the decoder's
    kOtherStream = 2,        // perform with a stream buffer that is not the decoder's
    kNegativeByteCount = 3,  // perform with byteCount < 0
    kNoLogger = 4,           // every object and call without a logger
    kHugeThreadCount = 5,    // create with 2,147,483,647 threads
    kNegativeThreadCount = 6,
    kNoReleaseCallback = 7,
};

// The handles and arguments of one perform call, as the fuzzer's codec
// passes them to its perform export.
template <typename Decoder>
struct PerformCall {
    int32_t byteCount;
    QuendixStreambuffer* stream;
    QuendixRenderer* renderer;
    Decoder* decoder;
    QuendixLogger* logger;
};

// What one perform call on fresh objects gave: its result, the reads it
// made and its log line (empty without one).
struct PerformOutcome {
    int64_t result = 0;
    size_t reads = 0;
    std::string line;
};

// One perform call of update on fresh objects (a decoder of threads workers),
// through the exports only, with the frame's checks. Codec provides
//   using Decoder;                    the decoder handle type
//   static constexpr unsigned kCreateLines;   lines a successful create logs
//   static Decoder* Create(renderer, stream, logger, threads, version, format);
//   static void Delete(Decoder*);
// configure(renderer) sets the renderer up before the decoder is made;
// perform(call) makes the perform call; untouched() tells whether the
// client's outputs are still as they were before the call.
template <typename Codec, typename Configure, typename PerformFn, typename Untouched>
PerformOutcome PerformOnFreshObjects(const quendix_test::UpdateRequest& update, int32_t threads,
                                     const std::vector<uint8_t>& bytes, int chunkMode,
                                     size_t failAfterReads, int misuse, Configure&& configure,
                                     PerformFn&& perform, Untouched&& untouched) {
    Source source(bytes, chunkMode, failAfterReads);
    quendix_test::ClientObjects objects;
    objects.logger = misuse != kNoLogger;
    objects.releaseCallback = misuse != kNoReleaseCallback;
    quendix_test::ExportClient client(objects, source.Behaviour());
    configure(client.renderer);
    if (misuse == kHugeThreadCount) {
        threads = INT32_MAX;
    } else if (misuse == kNegativeThreadCount) {
        threads = -1;
    }
    client.ClearLines();
    typename Codec::Decoder* decoder = Codec::Create(client.renderer, client.stream, client.logger,
                                                     threads, update.version, update.chromaFormat);
    // Above the pool's limit a pooled decoder is refused: a null handle
    // after the decoder's own lines and one more.
    const bool refusedCreate = threads > 1024 || threads < 0 ? update.version >= 2 : false;
    if ((decoder == nullptr) != refusedCreate ||
        client.Lines().size() != (client.logger == nullptr ? 0u
                                  : refusedCreate          ? Codec::kCreateLines + 1
                                                           : Codec::kCreateLines)) {
        std::abort();
    }
    QuendixRenderer* performRenderer =
        misuse == kOtherRenderer ? csharp_NativeImageDecodingHelper_createRCRenderer(client.logger)
                                 : client.renderer;
    QuendixStreambuffer* performStream =
        misuse == kOtherStream
            ? csharp_NativeImageDecodingHelper_createStreambuffer(
                  client.logger, client.Callbacks().Read(), client.Callbacks().Release())
            : client.stream;
    const int32_t byteCount = misuse == kNegativeByteCount ? -1 - static_cast<int32_t>(bytes.size())
                                                           : static_cast<int32_t>(bytes.size());

    client.ClearLines();
    PerformOutcome outcome;
    outcome.result = perform(PerformCall<typename Codec::Decoder>{
        byteCount, performStream, performRenderer, decoder, client.logger});
    outcome.reads = source.Reads();
    const std::vector<std::string> lines = client.Lines();
    if (!lines.empty()) {
        outcome.line = lines.back();
    }
    // -1 comes with at most one line (none for an update a codec rejects
    // before reading); any other result with none.
    if (lines.size() > 1 || (outcome.result != -1 && !lines.empty())) {
        std::abort();
    }
    // A refused call reads nothing, writes nothing and logs one line (none
    // for a missing decoder, which was never made).
    const bool refused = misuse == kOtherRenderer || misuse == kOtherStream ||
                         misuse == kNegativeByteCount || decoder == nullptr;
    if (refused && (outcome.result != -1 || outcome.reads != 0 ||
                    lines.size() != (decoder == nullptr || client.logger == nullptr ? 0u : 1u) ||
                    !untouched())) {
        std::abort();
    }
    // A failed call writes no output, except the planes of the macroblocks
    // decoded before the fault, which the codec's own checks cover.

    if (performStream != client.stream) {
        csharp_NativeImageDecodingHelper_deleteStreambuffer(performStream);
    }
    if (performRenderer != client.renderer) {
        csharp_NativeImageDecodingHelper_deleteRCRenderer(performRenderer);
    }
    Codec::Delete(decoder);
    return outcome;
}

// The rectangle of a generated update (its width, height, frame size and
// position): 1 to 6 macroblocks each way, a frame up to two macroblocks
// larger, anywhere, and now and then ending at the 16-bit edge or just past
// it, where it is refused. Returns whether it is past the edge.
template <typename Update>
bool ConsumeRectangle(FuzzedDataProvider& input, Update& update) {
    update.width = 16 * input.ConsumeIntegralInRange<uint16_t>(1, 6);
    update.height = 16 * input.ConsumeIntegralInRange<uint16_t>(1, 6);
    update.frameWidth = update.width + 16 * input.ConsumeIntegralInRange<uint16_t>(0, 2);
    update.frameHeight = update.height + 16 * input.ConsumeIntegralInRange<uint16_t>(0, 2);
    update.x = input.ConsumeIntegral<uint16_t>();
    update.y = input.ConsumeIntegral<uint16_t>();
    // Now and then the rectangle ends at the 16-bit edge, or just past it,
    // where it is refused.
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
        update.x =
            static_cast<uint16_t>(0xFFFF - update.width + input.ConsumeIntegralInRange(-16, 16));
    }
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
        update.y =
            static_cast<uint16_t>(0xFFFF - update.height + input.ConsumeIntegralInRange(-16, 16));
    }
    return static_cast<uint32_t>(update.x) + update.width > 0xFFFF ||
           static_cast<uint32_t>(update.y) + update.height > 0xFFFF;
}

// One input of a perform fuzzer. The first byte chooses which variants are
// forced (plain, SSE2 or all) and whether the rest is a raw update
// (raw(data, size)) or describes a generated one (generated(provider)).
template <typename Raw, typename Generated>
void RunInput(const uint8_t* data, size_t size, Raw&& raw, Generated&& generated) {
    static const uint16_t kVariantLimits[] = {0x0000, Velmora::quendix::kCpuFeatureSse2, 0xFFFF};
    if (size < 1) {
        return;
    }
    Velmora::quendix::SetCpuFeatureLimitForTesting(kVariantLimits[(data[0] & 0x7F) % 3]);
    if (data[0] & 0x80) {
        FuzzedDataProvider input(data + 1, size - 1);
        generated(input);
    } else {
        raw(data + 1, size - 1);
    }
}

}  // namespace perform_fuzz
