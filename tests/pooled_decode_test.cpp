// Pooled decoding gives what the calling thread alone gives: the same
// planes, pixels, plane outputs, DirtyRect, log lines and byte source
// position (the tail given back), with the handed-off macroblocks decoded in
// batches by the workers and the calling thread and the draw made in stripes
// of macroblock rows; and faulty updates fail alike whatever the worker
// count, drawing nothing, with the next update of the decoder decoding
// correctly.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quendix2/iimage_decoder.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_lbe.h"
#include "quendix2/image_decoder_renderer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/lbe_stream_writer.h"
#include "tests/support/recording_logger.h"
#include "tests/support/update_stream_writer.h"

namespace {

using quendix_test::BitWriter;
using quendix_test::ChunkedStreambuffer;
using quendix_test::RecordingLogger;
using quendix_test::RecordOptions;
using quendix_test::UpdateStreamWriter;
using Velmora::quendix::IImageDecoder;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::ImageDecoderIct;
using Velmora::quendix::ImageDecoderLbe;
using Velmora::quendix::ImageDecoderRenderer;

constexpr uint32_t kUntouched = 0x12345678u;
constexpr uint8_t kUntouchedSample = 0xA7;
constexpr uint32_t kLbeMode = 9;
constexpr uint32_t kIctQuality = 7;

enum class Codec { Lbe, Ict };

// How the renderer draws: contrast level, post-processing, into plane
// outputs instead of a frame buffer (ICT), and into a frame larger than the
// rectangle, at (x, y), instead of a rectangle-local output.
struct DrawOptions {
    int32_t contrast = 0;
    bool postprocessing = false;
    bool planeOutputs = false;
    bool inFrame = false;
};

struct Outcome {
    std::string error;
    int64_t result = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> yOut, cbOut, crOut;
    std::vector<uint8_t> luma;  // the decoder's luma (or luma-index) plane
    uint64_t position = 0;      // of the byte source afterwards
    std::vector<std::string> log;
};

// One decoder of either codec with its renderer, byte source and outputs,
// kept over a series of updates.
class Host {
public:
    static constexpr uint16_t kFrameWidth = 384;
    static constexpr uint16_t kFrameHeight = 256;

    Host(Codec codec, uint32_t format, uint64_t workers, const DrawOptions& draw)
        : codec(codec), format(format), draw(draw), renderer(&logger), source({}, 1, &logger) {
        if (codec == Codec::Lbe) {
            decoder.reset(new ImageDecoderLbe(&renderer, &source, &logger, workers, 2, format));
        } else {
            decoder.reset(new ImageDecoderIct(&renderer, &source, &logger, workers, 2, format));
        }
        decoder->SetFrameSize(kFrameWidth, kFrameHeight);
        const size_t pixels = static_cast<size_t>(kFrameWidth) * kFrameHeight;
        frame.assign(pixels, kUntouched);
        yOut.assign(pixels, kUntouchedSample);
        cbOut.assign(pixels, kUntouchedSample);
        crOut.assign(pixels, kUntouchedSample);
        renderer.SetFrameGeometry(kFrameWidth, kFrameHeight, !draw.inFrame);
        if (draw.planeOutputs) {
            renderer.SetYPlane(yOut.data());
            renderer.SetCbPlane(cbOut.data());
            renderer.SetCrPlane(crOut.data());
        } else {
            renderer.SetFrameBuffer(frame.data());
        }
        renderer.SetContrastEnhance(draw.contrast);
        renderer.SetClientPostprocessingEnabled(draw.postprocessing);
        logger.Clear();
    }

    Outcome Decode(const std::vector<uint8_t>& bytes, uint16_t x, uint16_t y, uint16_t width,
                   uint16_t height, uint64_t chunk = 0) {
        source.Load(bytes, chunk);
        Outcome outcome;
        try {
            outcome.result = decoder->Decode(codec == Codec::Lbe ? kLbeMode : kIctQuality, 0, x, y,
                                             width, height);
        } catch (const ImageDecoderException& e) {
            outcome.error = e.what();
        }
        outcome.pixels = frame;
        outcome.yOut = yOut;
        outcome.cbOut = cbOut;
        outcome.crOut = crOut;
        const uint8_t* luma = codec == Codec::Lbe
                                  ? static_cast<ImageDecoderLbe&>(*decoder).YIndexPlane()
                                  : static_cast<ImageDecoderIct&>(*decoder).YPlane();
        outcome.luma.assign(luma, luma + static_cast<size_t>(width) * height);
        outcome.position = source.position;
        outcome.log = logger.Messages();
        logger.Clear();
        return outcome;
    }

    bool NothingDrawn() const {
        for (uint32_t p : frame) {
            if (p != kUntouched) {
                return false;
            }
        }
        for (const std::vector<uint8_t>* plane : {&yOut, &cbOut, &crOut}) {
            for (uint8_t s : *plane) {
                if (s != kUntouchedSample) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    Codec codec;
    uint32_t format;
    DrawOptions draw;
    RecordingLogger logger;
    ImageDecoderRenderer renderer;
    ChunkedStreambuffer source;
    std::unique_ptr<IImageDecoder> decoder;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> yOut, cbOut, crOut;
};

// Compares everything but the decoded planes outside the coded macroblocks
// (coded[i] != 0), which hold whatever the planes held before.
void ExpectSameOutcome(const Outcome& pooled, const Outcome& single,
                       const std::vector<uint8_t>& coded, uint16_t width, const std::string& what) {
    EXPECT_EQ(pooled.error, single.error) << what;
    EXPECT_EQ(pooled.result, single.result) << what;
    EXPECT_EQ(pooled.position, single.position) << what;
    EXPECT_EQ(pooled.log, single.log) << what;
    EXPECT_TRUE(pooled.pixels == single.pixels) << what << ": pixels differ";
    EXPECT_TRUE(pooled.yOut == single.yOut && pooled.cbOut == single.cbOut &&
                pooled.crOut == single.crOut)
        << what << ": plane outputs differ";
    ASSERT_EQ(pooled.luma.size(), single.luma.size()) << what;
    const size_t columns = width / 16;
    for (size_t i = 0; i < coded.size() && pooled.error.empty(); ++i) {
        if (coded[i] == 0) {
            continue;
        }
        for (size_t r = 0; r < 16; ++r) {
            const size_t at = (i / columns * 16 + r) * width + i % columns * 16;
            for (size_t k = 0; k < 16; ++k) {
                ASSERT_EQ(pooled.luma[at + k], single.luma[at + k])
                    << what << ": decoded luma of macroblock " << i;
            }
        }
    }
}

// Which macroblocks of an update are coded, and which of them carry length
// 0 (decoded on the calling thread even with a pool).
struct Pattern {
    const char* name;
    std::function<bool(size_t)> coded;
    std::function<bool(size_t)> lengthZero;
};

const Pattern kPatterns[] = {
    {"every macroblock", [](size_t) { return true; }, [](size_t) { return false; }},
    {"three in four, some inline", [](size_t i) { return (i * 7 + 3) % 4 != 0; },
     [](size_t i) { return i % 9 == 4; }},
    {"one in eight", [](size_t i) { return i % 8 == 0; }, [](size_t) { return false; }},
    {"all on the calling thread", [](size_t i) { return i % 5 != 1; }, [](size_t) { return true; }},
};

// Entry i is 1 when macroblock i is coded.
std::vector<uint8_t> Mask(size_t count, const std::function<bool(size_t)>& coded) {
    std::vector<uint8_t> mask(count);
    for (size_t i = 0; i < count; ++i) {
        mask[i] = coded(i) ? 1 : 0;
    }
    return mask;
}

std::vector<uint8_t> EncodeUpdate(Codec codec, uint32_t format, uint16_t width, uint16_t height,
                                  uint32_t seed, const Pattern& pattern) {
    const std::vector<uint8_t> coded =
        Mask(static_cast<size_t>(width) * height / 256, pattern.coded);
    const auto options = [&pattern](size_t i) {
        RecordOptions record;
        if (pattern.lengthZero(i)) {
            record.mcuBytes = 0;
        }
        return record;
    };
    if (codec == Codec::Lbe) {
        quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(width, height, format);
        const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(kLbeMode);
        if (seed % 2 == 0) {
            quendix_test::FillSynthetic(planes, widths);
        } else {
            quendix_test::FillRandom(planes, widths, seed);
        }
        return quendix_test::LbeStreamWriter(2, format, kLbeMode)
            .EncodeUpdate(planes, coded, true, options);
    }
    quendix_test::IctPlanes planes = quendix_test::MakeIctPlanes(width, height, format);
    quendix_test::FillNatural(planes, seed);
    return quendix_test::IctStreamWriter(2, format, kIctQuality)
        .EncodeUpdate(planes, coded, true, options);
}

const char* CodecName(Codec codec) {
    return codec == Codec::Lbe ? "LBE" : "ICT";
}

class PooledDecode : public ::testing::TestWithParam<Codec> {};

INSTANTIATE_TEST_SUITE_P(Codecs, PooledDecode, ::testing::Values(Codec::Lbe, Codec::Ict),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return std::string(CodecName(info.param));
                         });

TEST_P(PooledDecode, WellFormedUpdatesGiveWhatTheCallingThreadGives) {
    const Codec codec = GetParam();
    struct Draw {
        const char* name;
        DrawOptions options;
        bool ictOnly;
    };
    const Draw draws[] = {
        {"plain", {}, false},
        {"contrast 60 and post-processing", {60, true, false, false}, false},
        {"contrast 100, in a frame", {100, false, false, true}, false},
        {"plane outputs in a frame", {0, false, true, true}, true},
    };
    // 20 x 12 macroblocks: enough rows and coded macroblocks for several
    // batches and stripes at every worker count.
    const uint16_t width = 320;
    const uint16_t height = 192;
    for (uint32_t format = 0; format < 3; ++format) {
        for (const Pattern& pattern : kPatterns) {
            const std::vector<uint8_t> bytes =
                EncodeUpdate(codec, format, width, height, format + 1, pattern);
            const std::vector<uint8_t> coded = Mask(width * height / 256, pattern.coded);
            for (const Draw& draw : draws) {
                if (draw.ictOnly && codec != Codec::Ict) {
                    continue;
                }
                const uint16_t x = draw.options.inFrame ? 32 : 0;
                const uint16_t y = draw.options.inFrame ? 48 : 0;
                Host single(codec, format, 0, draw.options);
                const Outcome expected = single.Decode(bytes, x, y, width, height);
                ASSERT_EQ(expected.error, "") << pattern.name;
                for (uint64_t workers : {1u, 2u, 4u, 8u}) {
                    Host pooled(codec, format, workers, draw.options);
                    // Also through a source that delivers a few bytes a read.
                    const uint64_t chunk = workers == 2 ? 97 : 0;
                    const Outcome outcome = pooled.Decode(bytes, x, y, width, height, chunk);
                    const std::string what = std::string(CodecName(codec)) + " format " +
                                             std::to_string(format) + ", " + pattern.name + ", " +
                                             draw.name + ", " + std::to_string(workers) +
                                             " workers";
                    if (chunk != 0) {
                        Outcome chunked = expected;
                        chunked.position = outcome.position;  // the chunk decides it
                        ExpectSameOutcome(outcome, chunked, coded, width, what);
                    } else {
                        ExpectSameOutcome(outcome, expected, coded, width, what);
                    }
                }
            }
        }
    }
}

TEST_P(PooledDecode, BatchBoundaries) {
    // Every macroblock coded in rectangles whose macroblock counts lie at
    // and around a batch's span (16 at these sizes) and, with one worker in
    // a large rectangle, around the most macroblocks an LBE batch holds.
    const Codec codec = GetParam();
    struct Size {
        uint16_t width;
        uint16_t height;
    };
    const Size sizes[] = {{240, 16}, {256, 16}, {272, 16}, {256, 32}, {272, 32}, {384, 256}};
    for (const Size& size : sizes) {
        const std::vector<uint8_t> bytes =
            EncodeUpdate(codec, 0, size.width, size.height, 3, kPatterns[0]);
        Host single(codec, 0, 0, {});
        const Outcome expected = single.Decode(bytes, 0, 0, size.width, size.height);
        ASSERT_EQ(expected.error, "");
        for (uint64_t workers : {1u, 8u}) {
            Host pooled(codec, 0, workers, {});
            const std::vector<uint8_t> all(size.width * size.height / 256, 1);
            ExpectSameOutcome(pooled.Decode(bytes, 0, 0, size.width, size.height), expected, all,
                              size.width,
                              std::to_string(size.width) + " x " + std::to_string(size.height) +
                                  ", " + std::to_string(workers) + " workers");
        }
    }
}

// The payload of a macroblock that the codec rejects.
BitWriter FaultyPayload(Codec codec) {
    BitWriter payload;
    if (codec == Codec::Lbe) {
        quendix_test::PutLbeLiteral(payload, 1, quendix_test::LbeModeWidths(kLbeMode).yBits);
        quendix_test::PutLbeRun(payload, true, quendix_test::LbeRunCode::Long, 256, 8);
    } else {
        quendix_test::PutIctInvalidLumaDc(payload);
    }
    return payload;
}

// An update of every macroblock coded, 4:2:0, whose macroblock `special` is
// changed by change (its record options, or its payload when faulty).
std::vector<uint8_t> UpdateWith(Codec codec, uint16_t width, uint16_t height, size_t special,
                                bool faulty, const std::function<void(RecordOptions&)>& change) {
    UpdateStreamWriter writer(2);
    const size_t columns = width / 16;
    const size_t count = columns * (height / 16);
    quendix_test::LbePlanes lbe = quendix_test::MakeLbePlanes(width, height, 0);
    quendix_test::FillRandom(lbe, quendix_test::LbeModeWidths(kLbeMode), 5);
    quendix_test::IctPlanes ict = quendix_test::MakeIctPlanes(width, height, 0);
    quendix_test::FillNatural(ict, 5);
    const quendix_test::LbeStreamWriter lbeWriter(2, 0, kLbeMode);
    const quendix_test::IctStreamWriter ictWriter(2, 0, kIctQuality);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t px = static_cast<uint32_t>(i % columns) * 16;
        const uint32_t py = static_cast<uint32_t>(i / columns) * 16;
        RecordOptions options;
        BitWriter payload;
        if (i == special && faulty) {
            payload = FaultyPayload(codec);
        } else if (codec == Codec::Lbe) {
            payload = lbeWriter.EncodeMacroblock(lbe, px, py);
        } else {
            quendix_test::IctDcPredictors dc;
            payload = ictWriter.EncodeMacroblock(ict, px, py, dc);
        }
        if (i == special) {
            change(options);
        }
        writer.Coded(payload, options);
    }
    writer.End();
    return writer.Bytes();
}

TEST_P(PooledDecode, FaultyUpdatesFailAlikeDrawNothingAndTheNextOneDecodes) {
    const Codec codec = GetParam();
    const uint16_t width = 320;
    const uint16_t height = 160;
    const size_t special = 137;  // well after the first batches were handed off
    const auto unchanged = [](RecordOptions&) {};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;   // empty: the outcome is whatever one worker gives
        bool readsToTheEnd;  // the walk reads every record before the fault leaves
    };
    const Case cases[] = {
        {"a faulting macroblock in a job",
         UpdateWith(codec, width, height, special, true, unchanged), "StreamError", true},
        {"a faulting macroblock on the calling thread",
         UpdateWith(codec, width, height, special, true,
                    [](RecordOptions& options) { options.mcuBytes = 0; }),
         "StreamError", false},
        {"a length field below the bytes already read",
         UpdateWith(codec, width, height, special, false,
                    [](RecordOptions& options) { options.mcuBytes = 1; }),
         "StreamError", false},
        {"a length field past the record",
         UpdateWith(codec, width, height, special, false,
                    [](RecordOptions& options) {
                        options.mcuBytes = 300;
                        options.longLengthForm = true;
                    }),
         "", false},
    };
    const std::vector<uint8_t> next = EncodeUpdate(codec, 0, width, height, 8, kPatterns[1]);
    const std::vector<uint8_t> nextCoded = Mask(width * height / 256, kPatterns[1].coded);
    const std::vector<uint8_t> all(width * height / 256, 1);
    Host fresh(codec, 0, 0, {});
    const Outcome expectedNext = fresh.Decode(next, 0, 0, width, height);
    ASSERT_EQ(expectedNext.error, "");
    for (const Case& c : cases) {
        Outcome first;
        for (uint64_t workers : {1u, 2u, 4u, 8u}) {
            const std::string what =
                std::string(c.name) + ", " + std::to_string(workers) + " workers";
            Host pooled(codec, 0, workers, {});
            const Outcome outcome = pooled.Decode(c.bytes, 0, 0, width, height);
            if (!c.error.empty()) {
                EXPECT_EQ(outcome.error, c.error) << what;
            }
            if (!outcome.error.empty()) {
                EXPECT_TRUE(pooled.NothingDrawn()) << what;
                EXPECT_TRUE(outcome.log.empty()) << what << ": jobs and the walk never log";
            }
            if (c.readsToTheEnd) {
                EXPECT_EQ(outcome.position, c.bytes.size()) << what;
            }
            if (workers == 1) {
                first = outcome;
            } else if (!c.error.empty() || first.error.empty()) {
                ExpectSameOutcome(outcome, first, all, width, what);
            } else {
                // Several jobs fault: the first recorded, whichever it is,
                // leaves. The walk alone decides where the source stands.
                EXPECT_NE(outcome.error, "") << what;
                EXPECT_EQ(outcome.position, first.position) << what;
            }
            // The next update of the same decoder decodes as on a fresh one;
            // only the pixels the failed update drew (none) may differ.
            Outcome after = pooled.Decode(next, 0, 0, width, height);
            if (!outcome.error.empty()) {
                ExpectSameOutcome(after, expectedNext, nextCoded, width, what + ", next update");
            } else {
                EXPECT_EQ(after.error, "") << what << ", next update";
                EXPECT_EQ(after.result, expectedNext.result) << what << ", next update";
            }
        }
    }
}

}  // namespace
