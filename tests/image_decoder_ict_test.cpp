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

#include "quendix2/ict_code_tables.h"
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
using Velmora::quendix::HuffCode;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::ImageDecoderIct;
using Velmora::quendix::ImageDecoderRenderer;
using Velmora::quendix::MacroblockSite;
using Velmora::quendix::InverseTransform::InverseIct::IInverseIct;
using Velmora::quendix::InverseTransform::InverseIct::InverseIctNative;

// One 8 x 8 block as coded: its DC difference and its AC levels in zig-zag
// order (index 1..63, value).
struct BlockLevels {
    int32_t dcDifference = 0;
    std::vector<std::pair<uint32_t, int32_t>> ac;
};

uint32_t Category(int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    uint32_t category = 0;
    for (; magnitude != 0; magnitude >>= 1) {
        ++category;
    }
    return category;
}

void PutCoded(BitWriter& w, const HuffCode& code, int32_t value, uint32_t category) {
    w.Put(code.code, code.length);
    if (category != 0) {
        w.Put(static_cast<uint32_t>(value > 0 ? value : value + (1 << category) - 1), category);
    }
}

// Codes a block with the standard tables: DC category and bits, AC runs
// (ZRL for 16 zeros), EOB.
void PutBlock(BitWriter& w, bool chroma, const BlockLevels& block) {
    const HuffCode* dcCodes =
        chroma ? Velmora::quendix::codesDcC.data() : Velmora::quendix::codesDcY.data();
    const HuffCode* acCodes =
        chroma ? Velmora::quendix::codesAcC.data() : Velmora::quendix::codesAcY.data();
    const uint32_t dcCategory = Category(block.dcDifference);
    PutCoded(w, dcCodes[dcCategory], block.dcDifference, dcCategory);
    uint32_t last = 0;
    for (const auto& [k, value] : block.ac) {
        uint32_t run = k - last - 1;
        for (; run >= 16; run -= 16) {
            PutCoded(w, acCodes[0xF0], 0, 0);
        }
        const uint32_t category = Category(value);
        PutCoded(w, acCodes[run * 16 + category], value, category);
        last = k;
    }
    PutCoded(w, acCodes[0x00], 0, 0);
}

// Blocks of one macroblock per chroma format: 4 luma, then the chroma
// blocks of Cb and of Cr.
uint32_t BlocksPerMacroblock(uint32_t chromaFormat) {
    return chromaFormat == 0 ? 6 : chromaFormat == 1 ? 8 : 12;
}

// A macroblock's payload from its blocks in the format's order.
BitWriter Payload(const std::vector<BlockLevels>& blocks) {
    BitWriter w;
    for (size_t b = 0; b < blocks.size(); ++b) {
        PutBlock(w, b >= 4, blocks[b]);
    }
    return w;
}

// Random levels that keep every coefficient well inside 16 bits.
std::vector<BlockLevels> RandomBlocks(uint32_t chromaFormat, std::mt19937& random) {
    std::vector<BlockLevels> blocks(BlocksPerMacroblock(chromaFormat));
    for (BlockLevels& block : blocks) {
        block.dcDifference = static_cast<int32_t>(random() % 41) - 20;
        for (uint32_t k = 1; k < 64; k += 1 + random() % 12) {
            block.ac.emplace_back(k, static_cast<int32_t>(random() % 9) - 4);
            if (block.ac.back().second == 0) {
                block.ac.back().second = 3;
            }
        }
    }
    return blocks;
}

// The decoder's output modelled from the coded levels: each block's
// coefficients dequantised at the transform's positions, transformed by the
// same transform into rectangle-local planes at the format's block places.
struct ModelPlanes {
    uint32_t width;
    uint32_t chromaFormat;
    std::vector<uint8_t> y, cb, cr;

    uint32_t DivX() const { return chromaFormat == 2 ? 1 : 2; }
    uint32_t DivY() const { return chromaFormat == 0 ? 2 : 1; }

    ModelPlanes(uint32_t width, uint32_t height, uint32_t chromaFormat)
        : width(width), chromaFormat(chromaFormat) {
        y.assign(static_cast<size_t>(width) * height, 0);
        cb.assign(y.size() / DivX() / DivY(), 0);
        cr.assign(cb.size(), 0);
    }

    // dc: the Y, Cb, Cr predictors, updated.
    void Add(ImageDecoderIct& decoder, uint32_t px, uint32_t py,
             const std::vector<BlockLevels>& blocks, int32_t dc[3]) {
        const size_t cStride = width / DivX();
        const uint32_t chromaBlocks = (BlocksPerMacroblock(chromaFormat) - 4) / 2;
        const uint32_t across = chromaFormat == 2 ? 2 : 1;
        for (uint32_t b = 0; b < blocks.size(); ++b) {
            const bool chroma = b >= 4;
            const uint32_t component = b < 4 ? 0 : 1 + (b - 4) / chromaBlocks;
            const uint32_t index = b < 4 ? b : (b - 4) % chromaBlocks;
            const uint32_t bx = chroma ? index % across : index % 2;
            const uint32_t by = chroma ? index / across : index / 2;
            uint8_t* target;
            size_t stride;
            if (!chroma) {
                target = y.data() + (py + 8 * by) * width + px + 8 * bx;
                stride = width;
            } else {
                uint8_t* plane = component == 1 ? cb.data() : cr.data();
                target = plane + (py / DivY() + 8 * by) * cStride + px / DivX() + 8 * bx;
                stride = cStride;
            }
            const int32_t* dequant = chroma ? decoder.dequantC : decoder.dequantY;
            dc[component] += blocks[b].dcDifference;
            alignas(32) int16_t coefficients[64] = {};
            const auto put = [&](uint32_t k, int32_t level) {
                const uint32_t p = decoder.scanPos[k];
                coefficients[p] = static_cast<int16_t>((dequant[p] * level) >> 10);
            };
            put(0, dc[component]);
            for (const auto& [k, value] : blocks[b].ac) {
                put(k, value);
            }
            decoder.transform->TransformBlock(coefficients, target, stride);
        }
    }
};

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

// An update over a width x height rectangle: coded[i] codes macroblock i with
// blocks[i]; version 2 records take their options from options(i).
std::vector<uint8_t> WriteUpdate(uint32_t version, const std::vector<uint8_t>& coded,
                                 const std::vector<std::vector<BlockLevels>>& blocks,
                                 const std::function<RecordOptions(size_t)>& options = nullptr) {
    UpdateStreamWriter writer(version);
    for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i] == 0) {
            writer.Skip(1);
        } else {
            writer.Coded(Payload(blocks[i]), options ? options(i) : RecordOptions{});
        }
    }
    writer.End();
    return writer.Bytes();
}

// Random blocks for every macroblock of the rectangle and the model of what
// decoding the coded ones gives (fresh predictors per macroblock, or carried
// through the update for 4:2:0 version 0).
struct RandomUpdate {
    std::vector<uint8_t> coded;
    std::vector<std::vector<BlockLevels>> blocks;
};

RandomUpdate MakeRandomUpdate(const IctSetup& s, uint32_t seed, unsigned skipEvery = 3) {
    std::mt19937 random(seed);
    RandomUpdate u;
    const size_t count = static_cast<size_t>(s.width / 16) * (s.height / 16);
    for (size_t i = 0; i < count; ++i) {
        u.coded.push_back(skipEvery != 0 && random() % skipEvery == 0 ? 0 : 1);
        u.blocks.push_back(RandomBlocks(s.chromaFormat, random));
    }
    return u;
}

void ExpectModel(IctHarness& h, const RandomUpdate& u, const std::string& what) {
    const IctSetup& s = h.setup;
    ModelPlanes model(s.width, s.height, s.chromaFormat);
    // Planes start as whatever the decoder's hold; only coded macroblocks
    // are compared.
    int32_t dc[3] = {0, 0, 0};
    const uint32_t columns = s.width / 16;
    const bool carry = s.version == 0 && s.chromaFormat == 0;
    for (size_t i = 0; i < u.coded.size(); ++i) {
        if (u.coded[i] == 0) {
            continue;
        }
        if (!carry) {
            dc[0] = dc[1] = dc[2] = 0;
        }
        model.Add(*h.decoder, 16 * (i % columns), 16 * (i / columns), u.blocks[i], dc);
    }
    const std::vector<uint8_t> y = h.Y(), cb = h.Cb(), cr = h.Cr();
    const size_t cStride = s.width / model.DivX();
    for (size_t i = 0; i < u.coded.size(); ++i) {
        if (u.coded[i] == 0) {
            continue;
        }
        const uint32_t px = 16 * (i % columns), py = 16 * (i / columns);
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t c = 0; c < 16; ++c) {
                const size_t n = (py + r) * s.width + px + c;
                ASSERT_EQ(y[n], model.y[n])
                    << what << " luma mb " << i << " (" << c << "," << r << ")";
            }
        }
        for (uint32_t r = 0; r < 16 / model.DivY(); ++r) {
            for (uint32_t c = 0; c < 16 / model.DivX(); ++c) {
                const size_t n = (py / model.DivY() + r) * cStride + px / model.DivX() + c;
                ASSERT_EQ(cb[n], model.cb[n]) << what << " Cb mb " << i;
                ASSERT_EQ(cr[n], model.cr[n]) << what << " Cr mb " << i;
            }
        }
    }
}

TEST(ImageDecoderIctTest, CodedMacroblocksDecodeToTheirBlocksInEveryFormatAndVersion) {
    for (uint32_t version : {0u, 1u, 2u}) {
        for (uint32_t format : {0u, 1u, 2u}) {
            IctSetup s{version, format, 0, 64, 48};
            IctHarness h(s);
            const RandomUpdate u = MakeRandomUpdate(s, 10 * version + format);
            const std::string what =
                "version " + std::to_string(version) + " format " + std::to_string(format);
            ASSERT_EQ(h.Decode(WriteUpdate(version, u.coded, u.blocks)), "") << what;
            ExpectModel(h, u, what);
            EXPECT_TRUE(h.logger.Messages().empty()) << what;
        }
    }
}

TEST(ImageDecoderIctTest, DcPredictorsRunOnOnlyIn420Version0) {
    // Two coded macroblocks with a skipped one between them, each block a
    // DC difference of 10: carried predictors make the second macroblock's
    // luma brighter than the first one's; fresh ones make both equal.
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
        IctSetup s{c.version, c.format, 0, 48, 16};
        IctHarness h(s);
        std::vector<BlockLevels> blocks(BlocksPerMacroblock(c.format));
        for (BlockLevels& b : blocks) {
            b.dcDifference = 10;
        }
        const std::vector<uint8_t> bytes = WriteUpdate(c.version, {1, 0, 1}, {blocks, {}, blocks});
        const std::string what =
            "version " + std::to_string(c.version) + " format " + std::to_string(c.format);
        for (int update = 0; update < 2; ++update) {
            ASSERT_EQ(h.Decode(bytes), "") << what;
            const std::vector<uint8_t> y = h.Y();
            // Each luma block of the first macroblock runs the predictor on
            // in carried and fresh mode alike; compare first samples of Y0.
            const uint8_t first = y[0];
            const uint8_t second = y[32];
            if (c.carried) {
                EXPECT_GT(second, first) << what;
            } else {
                EXPECT_EQ(second, first) << what;
            }
            // Every update starts the predictors again: the same update
            // gives the same planes.
            RandomUpdate model{{1, 0, 1}, {blocks, blocks, blocks}};
            ExpectModel(h, model, what + " update " + std::to_string(update));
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
    std::mt19937 random(3);
    const std::vector<uint8_t> bytes = WriteUpdate(1, {1}, {RandomBlocks(0, random)});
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
    std::vector<BlockLevels> blocks(8);
    blocks[4].dcDifference = -30;  // Cb top: dark
    blocks[5].dcDifference = 60;   // Cb bottom: +30 against 0
    ASSERT_EQ(h.Decode(WriteUpdate(1, {1}, {blocks})), "");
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
    EXPECT_EQ(h.Decode(WriteUpdate(2, {1}, {std::vector<BlockLevels>(6)})), "StreamError");
    h.decoder->SetFrameSize(64, 32);
    EXPECT_NE(h.decoder->YPlane(), nullptr);
    EXPECT_EQ(h.Decode(WriteUpdate(2, {1}, {std::vector<BlockLevels>(6)})), "");
}

TEST(ImageDecoderIctTest, PooledDecodingMatchesSingleThreaded) {
    // Some records carry length 0 (decoded on the calling thread), and the
    // skip runs take every form, long ones included.
    const RunForm forms[] = {RunForm::Shortest, RunForm::Zero, RunForm::Short, RunForm::Long};
    for (uint32_t format : {0u, 1u, 2u}) {
        IctSetup single{2, format, 0, 256, 96};
        const RandomUpdate u = MakeRandomUpdate(single, 100 + format, 4);
        const auto options = [&](size_t i) {
            RecordOptions o;
            // The run before the record in one of the forms that hold it.
            uint32_t run = 0;
            for (size_t k = i; k > 0 && u.coded[k - 1] == 0; --k) {
                ++run;
            }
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
        const std::vector<uint8_t> bytes = WriteUpdate(2, u.coded, u.blocks, options);
        IctHarness reference(single);
        ASSERT_EQ(reference.Decode(bytes), "");
        ExpectModel(reference, u, "single-threaded");
        for (uint64_t threads : {1u, 4u, 8u}) {
            for (uint64_t chunk : {uint64_t{0}, uint64_t{7}}) {
                IctSetup pooled = single;
                pooled.threads = threads;
                IctHarness h(pooled);
                const std::string what = "format " + std::to_string(format) + ", " +
                                         std::to_string(threads) + " workers, chunk " +
                                         std::to_string(chunk);
                ASSERT_EQ(h.Decode(bytes, 7, chunk), "") << what;
                EXPECT_EQ(h.result, reference.result) << what;
                ExpectModel(h, u, what);
                EXPECT_EQ(h.pixels, reference.pixels) << what;
            }
        }
    }
}

TEST(ImageDecoderIctTest, BadBlocksEndTheUpdateWithStreamError) {
    // Luma DC symbol 12, and an AC run past the 64th coefficient, on the
    // calling thread and in a pool job.
    BitWriter symbol12;
    symbol12.Put(0x3FE, 10);
    BitWriter pastEnd;
    {
        // DC, three runs of 16 zeros (to index 48), then a run of 15 zeros
        // and a coefficient: index 64.
        PutCoded(pastEnd, Velmora::quendix::codesDcY[0], 0, 0);
        for (int z = 0; z < 3; ++z) {
            PutCoded(pastEnd, Velmora::quendix::codesAcY[0xF0], 0, 0);
        }
        PutCoded(pastEnd, Velmora::quendix::codesAcY[0xF1], 1, 1);  // k = 64
    }
    for (const BitWriter* payload : {&symbol12, &pastEnd}) {
        for (uint64_t threads : {0u, 4u}) {
            IctSetup s{2, 0, threads, 32, 16};
            IctHarness h(s);
            std::fill(h.pixels.begin(), h.pixels.end(), 0x12345678u);
            UpdateStreamWriter writer(2);
            writer.Coded(Payload(std::vector<BlockLevels>(6)));
            BitWriter padded = *payload;
            for (int i = 0; i < 64; ++i) {
                padded.Put(0, 8);
            }
            writer.Coded(padded);
            writer.End();
            EXPECT_EQ(h.Decode(writer.Bytes()), "StreamError") << threads;
            // The update ends without a draw.
            EXPECT_EQ(h.pixels[0], 0x12345678u) << threads;
        }
    }
}

}  // namespace

namespace {

using quendix_test::IctPlanes;
using quendix_test::IctStreamWriter;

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
            }
        }
    }
}

}  // namespace
