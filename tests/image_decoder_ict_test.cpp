#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "tests/support/bit_writer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/recording_logger.h"
#include "tests/support/update_stream_writer.h"

namespace {

using quendix_test::BitWriter;
using quendix_test::ChunkedStreambuffer;
using quendix_test::RecordingLogger;
using quendix_test::RecordOptions;
using quendix_test::RunForm;
using quendix_test::UpdateStreamWriter;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::ImageDecoderIct;
using Velmora::quendix::ImageDecoderRenderer;
using Velmora::quendix::InverseTransform::InverseIct::IInverseIct;
using Velmora::quendix::InverseTransform::InverseIct::InverseIctNative;

using quendix_test::IctPlanes;
using quendix_test::IctStreamWriter;

// Blocks of one macroblock per chroma format: 4 luma, then the chroma
// blocks of Cb and of Cr.
uint32_t BlocksPerMacroblock(uint32_t chromaFormat) {
    return chromaFormat == 0 ? 6 : chromaFormat == 1 ? 8 : 12;
}

// A macroblock's payload of DC-only blocks with the given differences, in
// the format's block order.
BitWriter DcPayload(const std::vector<int32_t>& differences) {
    BitWriter w;
    for (size_t b = 0; b < differences.size(); ++b) {
        quendix_test::PutIctBlock(w, b >= 4, differences[b], {});
    }
    return w;
}

struct IctSetup {
    uint32_t version = 1;
    uint32_t chromaFormat = 0;
    uint64_t threads = 0;
    uint16_t width = 32;
    uint16_t height = 32;
};

// A decoder with its renderer, byte source and logger; planes drawn to
// ARGB32 through the renderer's converter.
class IctHarness {
public:
    // The decoder's own transform, or the given one (empty included).
    explicit IctHarness(const IctSetup& setup, bool ownTransform = true,
                        std::shared_ptr<IInverseIct> transform = nullptr)
        : setup(setup), renderer(&logger), source({}, 1, &logger) {
        if (!ownTransform) {
            decoder = std::make_unique<ImageDecoderIct>(&renderer, &source, &logger, setup.threads,
                                                        setup.version, setup.chromaFormat,
                                                        std::move(transform));
        } else {
            decoder = std::make_unique<ImageDecoderIct>(&renderer, &source, &logger, setup.threads,
                                                        setup.version, setup.chromaFormat);
        }
        decoder->SetFrameSize(setup.width, setup.height);
        renderer.SetFrameGeometry(setup.width, setup.height, true);
        pixels.assign(static_cast<size_t>(setup.width) * setup.height, 0);
        renderer.SetFrameBuffer(pixels.data());
    }

    // Decodes an update of the whole frame; "" or the exception's text.
    std::string Decode(const std::vector<uint8_t>& bytes, uint32_t flags = 7, uint64_t chunk = 0) {
        source.Load(bytes, chunk);
        logger.Clear();
        try {
            result = decoder->Decode(flags, 0, 0, 0, setup.width, setup.height);
        } catch (const ImageDecoderException& e) {
            return e.what();
        }
        return "";
    }

    std::vector<uint8_t> Y() const { return {decoder->YPlane(), decoder->YPlane() + LumaCount()}; }
    std::vector<uint8_t> Cb() const {
        return {decoder->CbPlane(), decoder->CbPlane() + ChromaCount()};
    }
    std::vector<uint8_t> Cr() const {
        return {decoder->CrPlane(), decoder->CrPlane() + ChromaCount()};
    }
    size_t LumaCount() const { return static_cast<size_t>(setup.width) * setup.height; }
    size_t ChromaCount() const {
        const uint32_t divX = setup.chromaFormat == 2 ? 1 : 2;
        const uint32_t divY = setup.chromaFormat == 0 ? 2 : 1;
        return LumaCount() / divX / divY;
    }

    IctSetup setup;
    RecordingLogger logger;
    ImageDecoderRenderer renderer;
    ChunkedStreambuffer source;
    std::unique_ptr<ImageDecoderIct> decoder;
    std::vector<uint32_t> pixels;
    int64_t result = 0;
};

// An update of DC-only macroblocks: differences[i] empty = macroblock i
// unchanged, else the DC differences of its blocks.
std::vector<uint8_t> DcUpdate(uint32_t version,
                              const std::vector<std::vector<int32_t>>& differences) {
    UpdateStreamWriter writer(version);
    for (const std::vector<int32_t>& d : differences) {
        if (d.empty()) {
            writer.Skip(1);
        } else {
            writer.Coded(DcPayload(d));
        }
    }
    writer.End();
    return writer.Bytes();
}

// The coded macroblocks of the decoder's planes equal those of expected.
void ExpectCodedMacroblocks(const IctHarness& h, const IctPlanes& expected,
                            const std::vector<uint8_t>& coded, const std::string& what) {
    const uint32_t columns = h.setup.width / 16;
    const uint32_t divX = expected.ChromaDivX(), divY = expected.ChromaDivY();
    const std::vector<uint8_t> y = h.Y(), cb = h.Cb(), cr = h.Cr();
    for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i] == 0) {
            continue;
        }
        const uint32_t px = 16 * (i % columns), py = 16 * (i / columns);
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t c = 0; c < 16; ++c) {
                const size_t n = (py + r) * expected.width + px + c;
                ASSERT_EQ(y[n], expected.y[n]) << what << " luma of macroblock " << i;
            }
        }
        for (uint32_t r = 0; r < 16 / divY; ++r) {
            for (uint32_t c = 0; c < 16 / divX; ++c) {
                const size_t n = (py / divY + r) * expected.CStride() + px / divX + c;
                ASSERT_EQ(cb[n], expected.cb[n]) << what << " Cb of macroblock " << i;
                ASSERT_EQ(cr[n], expected.cr[n]) << what << " Cr of macroblock " << i;
            }
        }
    }
}

TEST(ImageDecoderIctTest, DcPredictorsRunOnOnlyIn420Version0) {
    // Two coded macroblocks with a skipped one between them, every block a
    // DC difference of 10. Carried predictors give the second macroblock's
    // first luma block a DC of 50 (the first macroblock's four luma blocks
    // came before it), fresh ones a DC of 10; and every update starts again.
    struct Case {
        uint32_t version;
        uint32_t format;
        bool carried;
    };
    const Case cases[] = {
        {0, 0, true},  {0, 1, false}, {0, 2, false}, {1, 0, false},
        {1, 1, false}, {2, 0, false}, {2, 2, false},
    };
    for (const Case& c : cases) {
        const std::string what =
            "version " + std::to_string(c.version) + " format " + std::to_string(c.format);
        IctSetup s{c.version, c.format, 0, 48, 16};
        const std::vector<int32_t> tens(BlocksPerMacroblock(c.format), 10);
        // The luma a single macroblock gets from a first difference of 50 or
        // of 10.
        IctHarness reference(s);
        std::vector<int32_t> fifty = tens;
        fifty[0] = 50;
        ASSERT_EQ(reference.Decode(DcUpdate(c.version, {fifty})), "") << what;
        const uint8_t lumaOf50 = reference.Y()[0];
        ASSERT_EQ(reference.Decode(DcUpdate(c.version, {tens})), "") << what;
        const uint8_t lumaOf10 = reference.Y()[0];
        ASSERT_NE(lumaOf50, lumaOf10);

        IctHarness h(s);
        const std::vector<uint8_t> bytes = DcUpdate(c.version, {tens, {}, tens});
        for (int update = 0; update < 2; ++update) {
            ASSERT_EQ(h.Decode(bytes), "") << what;
            EXPECT_EQ(h.Y()[0], lumaOf10) << what << " update " << update;
            EXPECT_EQ(h.Y()[32], c.carried ? lumaOf50 : lumaOf10) << what << " update " << update;
        }
    }
}

TEST(ImageDecoderIctTest, ThreadingLineAndScratchSlots) {
    struct Case {
        uint32_t version;
        uint64_t threads;
        std::string line;
        size_t slots;
        bool pool;
    };
    const Case cases[] = {
        {1, 4, "Using singlethreaded ICT decoder.", 1, false},
        {0, 4, "Using singlethreaded ICT decoder.", 1, false},
        {2, 0, "Using singlethreaded ICT decoder.", 1, false},
        {2, 4, "Using multithreaded parallel ICT decoder with 4 threads.", 5, true},
        {3, 1, "Using multithreaded parallel ICT decoder with 1 threads.", 2, true},
    };
    for (const Case& c : cases) {
        RecordingLogger logger;
        ImageDecoderRenderer renderer(&logger);
        ChunkedStreambuffer source({}, 1, &logger);
        logger.Clear();
        ImageDecoderIct decoder(&renderer, &source, &logger, c.threads, c.version, 0);
        const std::vector<std::string> lines = logger.Messages();
        ASSERT_FALSE(lines.empty());
        // The transform's variant line comes first, the threading line last.
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_EQ(decoder.ScratchSlots(), c.slots) << c.line;
        EXPECT_EQ(decoder.HasPool(), c.pool) << c.line;
    }
}

TEST(ImageDecoderIctTest, ChromaFormat3DecodesNothingAndReadsNothing) {
    IctSetup s{1, 3, 0, 16, 16};
    IctHarness h(s);
    EXPECT_EQ(h.Decode({0xFF, 0xFF, 0xFF}), "");
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.source.readCalls, 0u);
}

TEST(ImageDecoderIctTest, WithoutTransformEveryUpdateIsRefusedUnread) {
    IctSetup s{1, 0, 0, 16, 16};
    IctHarness h(s, false, nullptr);
    EXPECT_EQ(h.decoder->ScratchSlots(), 1u);
    EXPECT_EQ(h.Decode({0x00}), "StreamError");
    EXPECT_EQ(h.source.readCalls, 0u);
}

// Counts the dequantisation rebuilds (each asks for the scale factors).
class CountingInverseIct : public InverseIctNative {
public:
    explicit CountingInverseIct(RecordingLogger* logger) : InverseIctNative(logger) {}
    const double* GetScaleFactors() override {
        ++rebuilds;
        return InverseIctNative::GetScaleFactors();
    }
    int rebuilds = 0;
};

TEST(ImageDecoderIctTest, QualityStepRebuildsTablesOnlyWhenItChanges) {
    IctSetup s{1, 0, 0, 16, 16};
    RecordingLogger transformLogger;
    auto transform = std::make_shared<CountingInverseIct>(&transformLogger);
    IctHarness h(s, false, transform);
    EXPECT_EQ(transform->rebuilds, 0) << "no tables before the first update";
    const std::vector<uint8_t> bytes = DcUpdate(1, {{5, -3, 2, 0, 7, -7}});
    struct Step {
        uint32_t flags;
        int rebuilds;
    };
    // The first update rebuilds whatever its step (0 included); only the
    // low 4 bits select the step.
    const Step steps[] = {{0, 1}, {0, 1}, {0x70, 1}, {7, 2}, {0xFFFFFFF7, 2}, {0x17, 2}, {8, 3}};
    for (const Step& step : steps) {
        ASSERT_EQ(h.Decode(bytes, step.flags), "");
        EXPECT_EQ(transform->rebuilds, step.rebuilds) << "flags " << step.flags;
        EXPECT_EQ(h.decoder->qualityIndex, step.flags & 15);
    }
}

TEST(ImageDecoderIctTest, ChromaPlanesAreSizedByFormat) {
    // 4:2:2: (w * h) / 2 bytes per chroma plane, the bottom Cb block 8
    // chroma rows below the top one.
    IctSetup s{1, 1, 0, 16, 16};
    IctHarness h(s);
    EXPECT_EQ(h.ChromaCount(), 128u);
    // Cb top dark (-30), Cb bottom light (+30 against 0).
    ASSERT_EQ(h.Decode(DcUpdate(1, {{0, 0, 0, 0, -30, 60, 0, 0}})), "");
    const std::vector<uint8_t> cb = h.Cb();
    EXPECT_LT(cb[7 * 8], 128);
    EXPECT_GT(cb[8 * 8], 128);
    EXPECT_EQ(cb[8 * 8], cb[15 * 8 + 7]);
}

TEST(ImageDecoderIctTest, SetFrameSizeKeepsOrReplacesPlanesAndStaging) {
    IctSetup s{2, 0, 2, 64, 32};
    IctHarness h(s);
    const uint8_t* y = h.decoder->YPlane();
    h.decoder->SetFrameSize(64, 32);
    EXPECT_EQ(h.decoder->YPlane(), y) << "the same size keeps the planes";

    // A frame of 2^31 pixels or more is refused before anything is
    // allocated, and no size is kept: the next call allocates again, and
    // until then only empty rectangles are accepted.
    EXPECT_THROW(h.decoder->SetFrameSize(65535, 65535), std::bad_alloc);
    EXPECT_EQ(h.decoder->YPlane(), nullptr);
    EXPECT_EQ(h.decoder->CbPlane(), nullptr);
    EXPECT_EQ(h.Decode(DcUpdate(2, {std::vector<int32_t>(6, 0)})), "StreamError");
    h.decoder->SetFrameSize(64, 32);
    EXPECT_NE(h.decoder->YPlane(), nullptr);
    EXPECT_EQ(h.Decode(DcUpdate(2, {std::vector<int32_t>(6, 0)})), "");
}

TEST(ImageDecoderIctTest, PooledDecodingMatchesSingleThreaded) {
    // Some records carry length 0 (decoded on the calling thread), and the
    // skip runs before handed-off macroblocks take every form, long ones
    // included.
    const RunForm forms[] = {RunForm::Shortest, RunForm::Zero, RunForm::Short, RunForm::Long};
    for (uint32_t format : {0u, 1u, 2u}) {
        IctSetup single{2, format, 0, 256, 96};
        std::mt19937 random(100 + format);
        std::vector<uint8_t> coded(single.width / 16 * (single.height / 16));
        for (size_t i = 0; i < coded.size(); ++i) {
            // Runs of every length up to 70, so that long run codes occur.
            coded[i] = (i % 97 > 25 && i % 97 < 96) ? 0 : (random() % 4 != 0);
        }
        const auto options = [&](size_t i) {
            RecordOptions o;
            uint32_t run = 0;
            for (size_t k = i; k > 0 && coded[k - 1] == 0; --k) {
                ++run;
            }
            // The run before the record in one of the forms that hold it.
            o.runForm = forms[i % 4];
            if ((o.runForm == RunForm::Zero && run != 0) ||
                (o.runForm == RunForm::Short && run >= 64)) {
                o.runForm = RunForm::Long;
            }
            if (i % 7 == 3) {
                o.mcuBytes = 0;
            }
            o.longLengthForm = i % 5 == 1;
            o.paddingBit = i % 2;
            return o;
        };
        IctPlanes picture = quendix_test::MakeIctPlanes(single.width, single.height, format);
        quendix_test::FillNatural(picture, 5 + format);
        IctStreamWriter writer(2, format, 9);
        const std::vector<uint8_t> bytes = writer.EncodeUpdate(picture, coded, true, options);
        IctHarness reference(single);
        ASSERT_EQ(reference.Decode(bytes, 9), "");
        IctPlanes expected = quendix_test::MakeIctPlanes(single.width, single.height, format);
        writer.Reconstruct(expected, *reference.decoder->transform);
        ExpectCodedMacroblocks(reference, expected, coded, "single-threaded");
        for (uint64_t threads : {1u, 4u, 8u}) {
            for (uint64_t chunk : {uint64_t{0}, uint64_t{7}}) {
                IctSetup pooled = single;
                pooled.threads = threads;
                IctHarness h(pooled);
                const std::string what = "format " + std::to_string(format) + ", " +
                                         std::to_string(threads) + " workers, chunk " +
                                         std::to_string(chunk);
                ASSERT_EQ(h.Decode(bytes, 9, chunk), "") << what;
                EXPECT_EQ(h.result, reference.result) << what;
                ExpectCodedMacroblocks(h, expected, coded, what);
                EXPECT_EQ(h.pixels, reference.pixels) << what;
            }
        }
    }
}

TEST(ImageDecoderIctTest, BadBlocksEndTheUpdateWithStreamError) {
    // Luma DC symbol 12, and an AC run past the 64th coefficient, in the
    // second macroblock, on the calling thread and in a pool job.
    for (bool symbol12 : {true, false}) {
        for (uint64_t threads : {0u, 4u}) {
            IctSetup s{2, 0, threads, 32, 16};
            IctHarness h(s);
            std::fill(h.pixels.begin(), h.pixels.end(), 0x12345678u);
            UpdateStreamWriter writer(2);
            writer.Coded(DcPayload(std::vector<int32_t>(6, 0)));
            BitWriter bad;
            if (symbol12) {
                quendix_test::PutIctInvalidLumaDc(bad);
            } else {
                quendix_test::PutIctRunPast63(bad, false);
            }
            for (int i = 0; i < 64; ++i) {
                bad.Put(0, 8);
            }
            writer.Coded(bad);
            writer.End();
            EXPECT_EQ(h.Decode(writer.Bytes()), "StreamError") << symbol12 << threads;
            // The update ends without a draw.
            EXPECT_EQ(h.pixels[0], 0x12345678u) << symbol12 << threads;
        }
    }
}

// Pictures in every format, version and a range of quality steps, written
// by the stream writer and decoded: the decoder's planes are exactly what the
// transform makes of the levels the writer coded, and at the fine steps they
// are close to the picture.
TEST(ImageDecoderIctTest, WrittenPicturesDecodeToTheWritersReconstruction) {
    for (uint32_t version : {0u, 1u, 2u}) {
        for (uint32_t format : {0u, 1u, 2u}) {
            for (uint32_t quality : {0u, 7u, 15u}) {
                IctSetup s{version, format, 0, 256, 128};
                IctHarness h(s);
                IctPlanes picture = quendix_test::MakeIctPlanes(s.width, s.height, format);
                quendix_test::FillNatural(picture, 3 + quality);
                IctStreamWriter writer(version, format, quality);
                const std::vector<uint8_t> bytes = writer.EncodeUpdate(picture);
                const std::string what = "version " + std::to_string(version) + " format " +
                                         std::to_string(format) + " quality " +
                                         std::to_string(quality);
                ASSERT_EQ(h.Decode(bytes, quality), "") << what;
                EXPECT_EQ(h.result, (int64_t{s.width} << 16) | s.height) << what;
                IctPlanes expected = quendix_test::MakeIctPlanes(s.width, s.height, format);
                writer.Reconstruct(expected, *h.decoder->transform);
                EXPECT_EQ(h.Y(), expected.y) << what;
                EXPECT_EQ(h.Cb(), expected.cb) << what;
                EXPECT_EQ(h.Cr(), expected.cr) << what;
                if (quality == 15) {
                    double error = 0;
                    for (size_t i = 0; i < picture.y.size(); ++i) {
                        const double d = double(h.Y()[i]) - picture.y[i];
                        error += d * d;
                    }
                    const double psnr = 10 * std::log10(255.0 * 255.0 * picture.y.size() / error);
                    EXPECT_GT(psnr, 35.0) << what;
                }
                // Delivered in short chunks, many macroblocks reach past a
                // chunk's end, where they are decoded again from where they
                // started, with the predictors they started with.
                IctHarness chunked(s);
                ASSERT_EQ(chunked.Decode(bytes, quality, 61), "") << what;
                EXPECT_EQ(chunked.Y(), expected.y) << what;
                EXPECT_EQ(chunked.Cb(), expected.cb) << what;
                EXPECT_EQ(chunked.Cr(), expected.cr) << what;
            }
        }
    }
}

}  // namespace

namespace {

// Bytes the decoder has taken from a chunked source: all delivered less what
// is left of the last chunk.
uint64_t BytesTaken(const ChunkedStreambuffer& source) {
    return source.delivered - (source.filled - source.position);
}

// A fault in any block of a macroblock leaves the byte source and the
// reader's words where decoding every block with the reader's own steps
// leaves them (a chunk of one byte at a time makes it so), however many of
// the macroblock's blocks were decoded before it: the client gets the same
// tail back.
TEST(ImageDecoderIctTest, AFaultInsideAMacroblockStopsWhereTheStepwisePathStops) {
    for (uint32_t format : {0u, 2u}) {
        const uint32_t blocks = BlocksPerMacroblock(format);
        for (uint32_t bad = 0; bad < blocks; ++bad) {
            for (bool symbol12 : {true, false}) {
                UpdateStreamWriter writer(1);
                writer.Coded(DcPayload(std::vector<int32_t>(blocks, 3)));
                BitWriter payload;
                for (uint32_t b = 0; b < blocks; ++b) {
                    if (b == bad) {
                        if (symbol12 && b < 4) {
                            quendix_test::PutIctInvalidLumaDc(payload);
                        } else {
                            quendix_test::PutIctRunPast63(payload, b >= 4);
                        }
                        break;
                    }
                    quendix_test::PutIctBlock(payload, b >= 4, 5, {{0, 7}, {3, -2}});
                }
                writer.Coded(payload);
                std::vector<uint8_t> bytes = writer.Bytes();
                bytes.resize(bytes.size() + 4096, 0x5A);
                const std::string what = "format " + std::to_string(format) + " bad block " +
                                         std::to_string(bad) + (symbol12 ? " symbol 12" : "");
                IctSetup s{1, format, 0, 48, 16};
                IctHarness whole(s);
                IctHarness stepwise(s);
                ASSERT_EQ(whole.Decode(bytes), "StreamError") << what;
                ASSERT_EQ(stepwise.Decode(bytes, 7, 1), "StreamError") << what;
                EXPECT_EQ(BytesTaken(whole.source), BytesTaken(stepwise.source)) << what;
                const auto& a = *whole.decoder;
                const auto& b = *stepwise.decoder;
                EXPECT_EQ(a.bitBuffer, b.bitBuffer) << what;
                EXPECT_EQ(a.bitCount, b.bitCount) << what;
                EXPECT_EQ(a.reserve, b.reserve) << what;
                EXPECT_EQ(a.reserveBits, b.reserveBits) << what;
            }
        }
    }
}

}  // namespace
