/*
 * Checks the LBE image decoder by encoding known luma and chroma index planes into an update,
 * decoding the bytes and comparing planes, pixels, return value, source position and log lines.
 * DecodeLbe runs one update through a fresh logger, renderer, byte source and decoder and gathers
 * the outcome in a Decoded. ReferencePixels has a second renderer draw the writer's planes, so the
 * expected colours do not pass through the decoder. Tests on hand-written bit sequences pin down
 * single codes, round trips cover versions, chroma formats and modes, and the pooled tests hold
 * worker threads to the result of the calling thread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_lbe.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/bit_writer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/lbe_stream_writer.h"
#include "tests/support/recording_logger.h"
#include "tests/support/update_request.h"
#include "tests/support/update_stream_writer.h"

namespace {

using quendix_test::BitWriter;
using quendix_test::ChunkedStreambuffer;
using quendix_test::LbePlanes;
using quendix_test::LbeRunCode;
using quendix_test::LbeStreamWriter;
using quendix_test::LbeWidths;
using quendix_test::RecordingLogger;
using quendix_test::RecordOptions;
using quendix_test::RunForm;
using quendix_test::UpdateRequest;
using quendix_test::UpdateStreamWriter;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::ImageDecoderLbe;
using Velmora::quendix::ImageDecoderRenderer;

// Fills the pixel buffers before a draw, so a pixel that still holds it counts as not written.
// Tests of failing, undefined and wholly unchanged updates compare the complete buffer with it.
const uint32_t kUntouched = 0xDEADBEEF;

// What one decode left behind, copied out so that it outlives the decoder. The planes stay empty
// when the decode raised, returned a negative result or had a chroma format above 2, so a test
// must look at error before it indexes y or c.
struct Decoded {
    // The drawn rectangle packed as by Rect, 0 when nothing was drawn, or -1 for an undefined
    // mode. After an exception it keeps the 0 set here, so 0 alone does not tell success from
    // failure.
    int64_t result = 0;
    std::string error;
    std::vector<uint8_t> y;  // the decoder's rectangle-local planes
    // One value per chroma position, with the Cb index in the high half of its bits and the Cr
    // index in the low half.
    std::vector<uint16_t> c;
    std::vector<uint32_t> pixels;  // the rectangle-local ARGB32 output
    uint64_t position = 0;         // of the byte source after the decode
    std::vector<std::string> log;  // lines logged by the decode
};

// Luma columns per chroma column: 1 for format 2 (4:4:4), otherwise 2.
uint32_t DivX(uint32_t format) {
    return format == 2 ? 1 : 2;
}
// Luma rows per chroma row: 2 for format 0 (4:2:0), otherwise 1. Together with DivX this gives a
// 16 x 16 macroblock 256 / 2 / 2 = 64 chroma values in 4:2:0, 128 in 4:2:2 and 256 in 4:4:4.
uint32_t DivY(uint32_t format) {
    return format == 0 ? 2 : 1;
}

// Decodes one update with a fresh decoder (threads workers) and renderer,
// the byte source delivering chunk bytes a read (0 = all at once).
Decoded DecodeLbe(const std::vector<uint8_t>& bytes, const UpdateRequest& u, uint64_t threads = 0,
                  uint64_t chunk = 0) {
    // The logger, renderer and source are declared before the decoder that receives pointers to
    // them. Locals are destroyed in reverse order, so they outlive it; keep this order.
    RecordingLogger logger;
    ImageDecoderRenderer renderer(&logger);
    // A chunk of 0 becomes the full size, with a floor of 1 so that an empty byte vector, which
    // the random-bytes test can produce, does not give a chunk size of 0.
    ChunkedStreambuffer source(bytes, chunk == 0 ? std::max<uint64_t>(bytes.size(), 1) : chunk,
                               &logger);
    ImageDecoderLbe decoder(&renderer, &source, &logger, threads, u.version, u.chromaFormat);
    // Construction logs lines of its own, the threading mode among them. Clearing here leaves
    // d.log with what the later calls log.
    logger.Clear();
    Decoded d;
    d.pixels.assign(static_cast<size_t>(u.width) * u.height, kUntouched);
    decoder.SetFrameSize(u.frameWidth, u.frameHeight);
    // The argument true makes the renderer address the buffer from the rectangle's own corner. A
    // 64 x 48 update at (48, 16) in a 128 x 96 frame then needs just 64 * 48 pixels, which is how
    // d.pixels is sized.
    renderer.SetFrameGeometry(u.frameWidth, u.frameHeight, true);
    renderer.SetFrameBuffer(d.pixels.data());
    // Only the library's exception is turned into text. Any other type escapes to the test, and
    // the random-bytes test relies on that.
    try {
        d.result = decoder.Decode(u.flags, 0, u.x, u.y, u.width, u.height);
    } catch (const ImageDecoderException& e) {
        d.error = e.what();
    }
    // The planes are packed with the rectangle's width as row stride, so their first width *
    // height luma values are the whole rectangle. For 64 x 48 that is 3072 luma values and, in
    // 4:2:0, 3072 / 2 / 2 = 768 chroma values.
    const size_t lumaCount = static_cast<size_t>(u.width) * u.height;
    const size_t chromaCount = lumaCount / DivX(u.chromaFormat) / DivY(u.chromaFormat);
    // An unknown chroma format returns 0 without raising, so the first two conditions let it
    // through. The third stops the copy, since the counts above have no meaning for such a format.
    if (d.error.empty() && d.result >= 0 && u.chromaFormat <= 2) {
        d.y.assign(decoder.YIndexPlane(), decoder.YIndexPlane() + lumaCount);
        d.c.assign(decoder.CPlane(), decoder.CPlane() + chromaCount);
    }
    // Taken after failed and refused decodes as well, where a position of 0 shows that no byte was
    // consumed.
    d.position = source.position;
    d.log = logger.Messages();
    return d;
}

// What the renderer draws from the writer's planes with the same mask.
std::vector<uint32_t> ReferencePixels(const LbePlanes& planes, const std::vector<uint8_t>& coded,
                                      LbeWidths widths, uint16_t x, uint16_t y,
                                      uint16_t frameWidth = 0, uint16_t frameHeight = 0) {
    // Neither this function nor DecodeLbe sets a contrast level or post-processing, so both draws
    // run with the renderer's defaults and their pixels can be compared.
    RecordingLogger logger;
    ImageDecoderRenderer renderer(&logger);
    std::vector<uint32_t> pixels(static_cast<size_t>(planes.width) * planes.height, kUntouched);
    std::vector<uint8_t> skipMask(coded.size());
    // The writer marks a coded macroblock with a nonzero byte, the renderer a skipped one, so the
    // sense is inverted: coded {1, 0, 1} becomes the skip mask {0, 1, 0}.
    for (size_t i = 0; i < coded.size(); ++i) {
        skipMask[i] = coded[i] ? 0 : 1;
    }
    // A draw may rewrite the luma plane in place, so it works on a copy and the caller's planes
    // stay as they were encoded.
    std::vector<uint8_t> yCopy = planes.y;
    // A frame size of 0 stands for the planes' own size. A caller that places the rectangle inside
    // a larger frame passes the frame size it gave to the decoder.
    renderer.SetFrameGeometry(frameWidth != 0 ? frameWidth : static_cast<uint16_t>(planes.width),
                              frameHeight != 0 ? frameHeight : static_cast<uint16_t>(planes.height),
                              true);
    renderer.SetFrameBuffer(pixels.data());
    const uint16_t w = static_cast<uint16_t>(planes.width);
    const uint16_t h = static_cast<uint16_t>(planes.height);
    const uint8_t yb = static_cast<uint8_t>(widths.yBits);
    const uint8_t cb = static_cast<uint8_t>(widths.cBits);
    switch (planes.chromaFormat) {
        case 2:
            renderer.DrawDataYCbCr444Quantized(yb, cb, x, y, w, h, w, planes.CStride(),
                                               yCopy.data(), planes.c.data(), skipMask.data());
            break;
        case 1:
            renderer.DrawDataYCbCr422Quantized(yb, cb, x, y, w, h, w, planes.CStride(),
                                               yCopy.data(), planes.c.data(), skipMask.data());
            break;
        default:
            renderer.DrawDataYCbCr420Quantized(yb, cb, x, y, w, h, w, planes.CStride(),
                                               yCopy.data(), planes.c.data(), skipMask.data());
            break;
    }
    return pixels;
}

// The decoded planes agree with the writer's in every coded macroblock.
void ExpectCodedMacroblocksMatch(const LbePlanes& planes, const std::vector<uint8_t>& coded,
                                 const Decoded& d, const std::string& what) {
    // ASSERT_ returns from this helper only, so the calling test goes on to its next check. These
    // two come first because a failed decode has empty planes, which the loops below would index
    // out of range.
    ASSERT_EQ(d.error, "") << what;
    ASSERT_EQ(d.y.size(), planes.y.size()) << what;
    const uint32_t columns = planes.width / 16;
    const uint32_t bw = 16 / planes.ChromaDivX();
    const uint32_t bh = 16 / planes.ChromaDivY();
    for (size_t i = 0; i < coded.size(); ++i) {
        // The stream holds no data for an uncoded macroblock, so what the decoder's planes contain
        // there says nothing about this decode.
        if (!coded[i]) {
            continue;
        }
        // Macroblocks are numbered row by row. At a width of 64 there are 4 columns, so macroblock
        // 6 is in column 2 of row 1 and starts at luma position (32, 16).
        const uint32_t px = static_cast<uint32_t>(i % columns) * 16;
        const uint32_t py = static_cast<uint32_t>(i / columns) * 16;
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t k = 0; k < 16; ++k) {
                const size_t at = static_cast<size_t>(py + r) * planes.width + px + k;
                ASSERT_EQ(d.y[at], planes.y[at]) << what << " luma of macroblock " << i;
            }
        }
        for (uint32_t r = 0; r < bh; ++r) {
            for (uint32_t k = 0; k < bw; ++k) {
                // The luma corner is divided down to chroma units. The corner (32, 16) becomes
                // column 16, row 8 in 4:2:0 but column 16, row 16 in 4:2:2.
                const size_t at =
                    static_cast<size_t>(py / planes.ChromaDivY() + r) * planes.CStride() +
                    px / planes.ChromaDivX() + k;
                ASSERT_EQ(d.c[at], planes.c[at]) << what << " chroma of macroblock " << i;
            }
        }
    }
}

// Marks about three macroblocks in four as coded. The seed fixes the pattern, so a failure can be
// repeated.
std::vector<uint8_t> RandomCoded(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> coded(count);
    for (uint8_t& c : coded) {
        c = rng() % 4 != 0;
    }
    return coded;
}

// Packs left, top, right and bottom into the form of Decode's result, with right and bottom one
// past the rectangle: 16 x 16 at (32, 48) gives Rect(32, 48, 48, 64). The first three are widened
// to 64 bits before the shift, because shifting a promoted int by 32 or 48 would be undefined.
int64_t Rect(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4) {
    return static_cast<int64_t>((static_cast<uint64_t>(p1) << 48) |
                                (static_cast<uint64_t>(p2) << 32) |
                                (static_cast<uint64_t>(p3) << 16) | p4);
}

TEST(LbeDecoder, FourByteExampleGivesFlatIndicesAndLeavesSixBitsUnread) {
    UpdateRequest u;
    u.x = 32;
    u.y = 48;
    u.frameWidth = 64;
    u.frameHeight = 64;
    const Decoded d = DecodeLbe({0x2F, 0xE1, 0x7F, 0x80}, u);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.result, Rect(32, 48, 48, 64));
    EXPECT_EQ(d.y, std::vector<uint8_t>(256, 2));
    EXPECT_EQ(d.c, std::vector<uint16_t>(64, 5));
    EXPECT_EQ(d.position, 4u) << "26 bits read, the rest held in no whole byte";
    EXPECT_TRUE(d.log.empty());
    // Flat planes with the same two indices are drawn separately, which ties the decoded pixels to
    // the colour of luma index 2 and chroma value 5 at widths of 2 and 3 bits.
    LbePlanes planes = quendix_test::MakeLbePlanes(16, 16, 0);
    planes.y.assign(256, 2);
    planes.c.assign(64, 5);
    EXPECT_EQ(d.pixels, ReferencePixels(planes, {1}, {2, 3}, 32, 48, 64, 64));
}

TEST(LbeDecoder, ModeComesFromTheFlagsThroughTheVersionsMask) {
    struct Case {
        uint32_t version;
        uint32_t flags;
        uint32_t mode;
    };
    // Version 0 keeps the low three bits of the flags, versions 1 and 2 the low four. Flags of 10
    // are therefore mode 10 & 7 = 2 in version 0 but mode 10 in version 1, while 18 gives mode 2
    // under both masks. Of 0x109 only the 9 is left.
    const Case cases[] = {
        {0, 10, 2}, {1, 10, 10}, {2, 10, 10}, {2, 18, 2}, {0, 18, 2}, {1, 0x109, 9}, {0, 15, 7},
    };
    for (const Case& c : cases) {
        LbePlanes planes = quendix_test::MakeLbePlanes(32, 32, 0);
        const LbeWidths widths = quendix_test::LbeModeWidths(c.mode);
        quendix_test::FillRandom(planes, widths, c.flags);
        const std::vector<uint8_t> bytes =
            LbeStreamWriter(c.version, 0, c.mode).EncodeUpdate(planes);
        UpdateRequest u;
        u.version = c.version;
        u.flags = c.flags;
        u.frameWidth = u.width = 32;
        u.frameHeight = u.height = 32;
        const Decoded d = DecodeLbe(bytes, u);
        EXPECT_EQ(d.y, planes.y) << c.version << " " << c.flags;
        EXPECT_EQ(d.c, planes.c) << c.version << " " << c.flags;
    }
}

TEST(LbeDecoder, UndefinedModesReadNothingDrawNothingAndLogNothing) {
    struct Case {
        uint32_t version;
        uint32_t flags;
    };
    // Modes 0, 1 and 12 to 15 are undefined. The version-0 rows reach the first two through the
    // three-bit mask, as 8 & 7 = 0 and 9 & 7 = 1. The decoder answers -1 instead of raising, and
    // does so before it reads, although the bytes offered are those of the example that decodes.
    const Case cases[] = {{1, 0}, {1, 1}, {1, 12}, {2, 13}, {1, 14}, {2, 15}, {0, 8}, {0, 9}};
    for (const Case& c : cases) {
        UpdateRequest u;
        u.version = c.version;
        u.flags = c.flags;
        const Decoded d = DecodeLbe({0x2F, 0xE1, 0x7F, 0x80}, u);
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.position, 0u);
        EXPECT_EQ(d.pixels, std::vector<uint32_t>(256, kUntouched));
        EXPECT_TRUE(d.log.empty());
    }
}

// One coded 16 x 16 macroblock of 4:2:0 whose luma pass is given; the
// chroma pass is a single rest-of-pass code.
Decoded DecodeLumaPass(const BitWriter& luma, uint32_t version = 1) {
    // Nothing marks the end of the luma pass: the chroma pass starts once 256 luma samples are
    // filled. A left run with nothing before it yields 0, so the single chroma code gives 64
    // zeros.
    BitWriter payload;
    quendix_test::AppendBits(payload, luma);
    quendix_test::PutLbeRun(payload, true, LbeRunCode::RestOfPass, 0, 8);
    UpdateStreamWriter update(version);
    update.Coded(payload);
    UpdateRequest u;
    u.version = version;
    return DecodeLbe(update.Bytes(), u);
}

// Left is the sample written just before in pass order, and above is the one 16 samples back. The
// cases fix what a run yields where no such sample exists, where it crosses a row and where it
// reads its own output.
TEST(LbePasses, CopiesFromTheLeftAndFromAbove) {
    // Mode 2: 2-bit luma literals.
    auto literals = [](BitWriter& out, uint32_t count, uint32_t first) {
        // Values count up modulo 4 from first, so three literals starting at 3 are 3, 0 and 1.
        for (uint32_t i = 0; i < count; ++i) {
            quendix_test::PutLbeLiteral(out, (first + i) % 4, 2);
        }
    };
    auto rest = [](BitWriter& out) {
        quendix_test::PutLbeRun(out, true, LbeRunCode::RestOfPass, 0, 8);
    };
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::function<uint8_t(uint32_t)> expected;  // luma sample i
    };
    const Case cases[] = {
        {"nothing to the left gives 0", [&](BitWriter& o) { rest(o); },
         [](uint32_t) -> uint8_t { return 0; }},
        {"a literal repeated to the end",
         [&](BitWriter& o) {
             literals(o, 1, 3);
             rest(o);
         },
         [](uint32_t) -> uint8_t { return 3; }},
        {"above in the first row gives 0",
         [&](BitWriter& o) {
             // Samples 1 to 5 have no row above them and become 0. The rest of the pass then
             // copies that 0 from the left, so the literal 3 stays alone at sample 0.
             literals(o, 1, 3);
             quendix_test::PutLbeRun(o, false, LbeRunCode::Nibble, 5, 8);
             rest(o);
         },
         [](uint32_t i) -> uint8_t { return i == 0 ? 3 : 0; }},
        {"left at a row start takes the row above's last sample",
         [&](BitWriter& o) {
             // Samples 0 to 14 run 1, 2, 3, 0 and so on up to 3, sample 15 is the literal 2, and
             // sample 16 opens the second row. The run of one copies the 2 of sample 15 rather
             // than restarting with 0. Sample 17 is the literal 1, repeated to the end.
             literals(o, 15, 1);
             quendix_test::PutLbeLiteral(o, 2, 2);
             quendix_test::PutLbeRun(o, true, LbeRunCode::Short, 1, 8);
             quendix_test::PutLbeLiteral(o, 1, 2);
             rest(o);
         },
         [](uint32_t i) -> uint8_t { return i < 15   ? (1 + i) % 4
                                            : i < 17 ? 2
                                                     : 1; }},
        {"an above run longer than a row repeats what it wrote",
         [&](BitWriter& o) {
             // The run fills samples 16 to 35, so samples 32 to 35 copy 16 to 19, which the same
             // run has just written. Copying must go forward sample by sample; gathering the
             // sources first would read values that are not there yet.
             literals(o, 16, 0);
             quendix_test::PutLbeRun(o, false, LbeRunCode::Long, 20, 8);
             quendix_test::PutLbeRun(o, false, LbeRunCode::RestOfPass, 0, 8);
         },
         [](uint32_t i) -> uint8_t { return i % 4; }},
    };
    for (const Case& c : cases) {
        BitWriter luma;
        c.write(luma);
        const Decoded d = DecodeLumaPass(luma);
        ASSERT_EQ(d.error, "") << c.name;
        for (uint32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(d.y[i], c.expected(i)) << c.name << " sample " << i;
        }
        // A luma pass that stopped at the wrong bit would leave the chroma code misread, so this
        // checks the end of the luma pass too.
        EXPECT_EQ(d.c, std::vector<uint16_t>(64, 0)) << c.name;
    }
}

TEST(LbePasses, RunLengthsOfEveryCodeAndRunsPastThePass) {
    // A literal 1 at sample 0, then left runs of the given code and length,
    // then a literal 2 and the rest of the pass from above.
    struct Case {
        LbeRunCode code;
        uint32_t length;
        bool accepted;
    };
    // An eight-bit Long field reaches from 3 to 3 + 255 = 258. The literal already takes one
    // sample, so a run of 255 fills the pass exactly (1 + 255 = 256), while 256 is the shortest
    // run that overshoots and is refused, though the code itself can express it.
    const Case cases[] = {
        {LbeRunCode::Short, 1, true},   {LbeRunCode::Short, 2, true},
        {LbeRunCode::Nibble, 3, true},  {LbeRunCode::Nibble, 16, true},
        {LbeRunCode::Long, 3, true},    {LbeRunCode::Long, 200, true},
        {LbeRunCode::Long, 255, true},  {LbeRunCode::Long, 256, false},
        {LbeRunCode::Long, 258, false},
    };
    for (const Case& c : cases) {
        BitWriter luma;
        quendix_test::PutLbeLiteral(luma, 1, 2);
        quendix_test::PutLbeRun(luma, true, c.code, c.length, 8);
        const uint32_t filled = 1 + c.length;
        // Once the run has filled the pass there is no room for another luma code. Anything
        // written here would be read as the start of the chroma pass.
        if (filled < 256) {
            quendix_test::PutLbeLiteral(luma, 2, 2);
            quendix_test::PutLbeRun(luma, true, LbeRunCode::RestOfPass, 0, 8);
        }
        const Decoded d = DecodeLumaPass(luma);
        if (!c.accepted) {
            EXPECT_EQ(d.error, "StreamError") << c.length;
            EXPECT_EQ(d.pixels, std::vector<uint32_t>(256, kUntouched)) << "nothing drawn";
            continue;
        }
        ASSERT_EQ(d.error, "") << c.length;
        for (uint32_t i = 0; i < 256; ++i) {
            // The literal 1 and its run cover samples 0 to length. The literal 2 follows, and the
            // final run copies it from the left.
            ASSERT_EQ(d.y[i], i < filled ? 1 : 2) << c.length << " sample " << i;
        }
    }
}

TEST(LbePasses, ChromaLongRunsAreSixBitsInVersionZero) {
    // 4:4:4 chroma pass of 256 values: a literal, a long left run, a literal,
    // the rest from the left. Version 0 reads 6 bits (runs up to 66).
    for (uint32_t version : {0u, 1u}) {
        // A long run stores its length less 3, so six bits reach 3 + 63 = 66 and eight reach 3 +
        // 255 = 258. Version 0 is tried at its limit, version 1 with a length that six bits cannot
        // hold.
        const uint32_t longBits = version == 0 ? 6 : 8;
        const uint32_t length = version == 0 ? 66 : 200;
        BitWriter payload;
        quendix_test::PutLbeRun(payload, true, LbeRunCode::RestOfPass, 0, 8);  // luma: zeros
        quendix_test::PutLbeLiteral(payload, 0x15, 6);                         // mode 2: 6 bits
        quendix_test::PutLbeRun(payload, true, LbeRunCode::Long, length, longBits);
        quendix_test::PutLbeLiteral(payload, 0x2A, 6);
        quendix_test::PutLbeRun(payload, true, LbeRunCode::RestOfPass, 0, longBits);
        UpdateStreamWriter update(version);
        update.Coded(payload);
        UpdateRequest u;
        u.version = version;
        u.chromaFormat = 2;
        const Decoded d = DecodeLbe(update.Bytes(), u);
        ASSERT_EQ(d.error, "") << version;
        for (uint32_t i = 0; i < 256; ++i) {
            // Value 0 is the literal and the run covers 1 to length, so 0x15 ends at index 66 in
            // version 0 and at 200 in version 1. A field read at the wrong width would shift every
            // code after it.
            ASSERT_EQ(d.c[i], i <= length ? 0x15 : 0x2A) << version << " value " << i;
        }
    }
}

TEST(LbePasses, TenBitChromaLiteralsHoldCbHighAndCrLow) {
    BitWriter payload;
    quendix_test::PutLbeRun(payload, true, LbeRunCode::RestOfPass, 0, 8);
    // 17 * 32 + 9 = 553. With the halves swapped the value would be 9 * 32 + 17 = 305, so a mix-up
    // of Cb and Cr shows.
    quendix_test::PutLbeLiteral(payload, (17u << 5) | 9u, 10);
    quendix_test::PutLbeRun(payload, true, LbeRunCode::RestOfPass, 0, 8);
    UpdateStreamWriter update(1);
    update.Coded(payload);
    UpdateRequest u;
    // Mode 9 uses five bits for luma and five for each chroma index, which makes a chroma literal
    // ten bits long.
    u.flags = 9;
    const Decoded d = DecodeLbe(update.Bytes(), u);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.c, std::vector<uint16_t>(64, (17u << 5) | 9u));
    // The drawn colour is the table's for Cb index 17 and Cr index 9.
    LbePlanes planes = quendix_test::MakeLbePlanes(16, 16, 0);
    planes.c.assign(64, (17u << 5) | 9u);
    EXPECT_EQ(d.pixels, ReferencePixels(planes, {1}, {5, 5}, 0, 0));
}

// The parameters are the stream version and the chroma format, in that order, giving nine
// combinations.
class LbeRoundTrip : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

INSTANTIATE_TEST_SUITE_P(VersionsAndFormats, LbeRoundTrip,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(0u, 1u, 2u)));

TEST_P(LbeRoundTrip, RandomPlanesInEveryModeDecodeToThemselves) {
    const uint32_t version = std::get<0>(GetParam());
    const uint32_t format = std::get<1>(GetParam());
    for (uint32_t mode : quendix_test::LbeModes()) {
        if (version == 0 && mode > 7) {
            continue;  // the version-0 mask reaches modes 2 to 7 only
        }
        const LbeWidths widths = quendix_test::LbeModeWidths(mode);
        // An update narrower and lower than the frame, away from its origin.
        LbePlanes planes = quendix_test::MakeLbePlanes(64, 48, format);
        quendix_test::FillRandom(planes, widths, mode * 31 + version * 7 + format);
        // 64 x 48 holds 4 x 3 = 12 macroblocks, and the coded list needs one entry for each.
        const std::vector<uint8_t> coded = RandomCoded(12, mode + format);
        // The planes must come out the same whether or not the writer may end a pass with the
        // rest-of-pass code.
        for (bool restOfPass : {true, false}) {
            LbeStreamWriter writer(version, format, mode);
            writer.useRestOfPass = restOfPass;
            const std::vector<uint8_t> bytes = writer.EncodeUpdate(planes, coded);
            UpdateRequest u;
            u.version = version;
            u.chromaFormat = format;
            u.flags = mode;
            u.frameWidth = 128;
            u.frameHeight = 96;
            u.x = 48;
            u.y = 16;
            u.width = 64;
            u.height = 48;
            // Decodes on the calling thread with five bytes a read, so codes and records can
            // straddle two reads.
            const Decoded d = DecodeLbe(bytes, u, 0, 5);
            const std::string what = "mode " + std::to_string(mode);
            ExpectCodedMacroblocksMatch(planes, coded, d, what);
            EXPECT_EQ(d.pixels, ReferencePixels(planes, coded, widths, 48, 16, 128, 96)) << what;
        }
    }
}

TEST_P(LbeRoundTrip, AllUnchangedStillDrawsWithEveryMaskByteSet) {
    const uint32_t version = std::get<0>(GetParam());
    const uint32_t format = std::get<1>(GetParam());
    LbePlanes planes = quendix_test::MakeLbePlanes(48, 32, format);
    const std::vector<uint8_t> bytes =
        LbeStreamWriter(version, format, 3).EncodeUpdate(planes, std::vector<uint8_t>(6, 0));
    UpdateRequest u;
    u.version = version;
    u.chromaFormat = format;
    u.flags = 3;
    u.frameWidth = u.width = 48;
    u.frameHeight = u.height = 32;
    const Decoded d = DecodeLbe(bytes, u);
    EXPECT_EQ(d.error, "");
    // The result is 0 rather than a packed rectangle: an update without a coded macroblock
    // succeeds and leaves the pixels alone.
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.pixels, std::vector<uint32_t>(48 * 32, kUntouched));
}

// The parameter is the chroma format. The tests use version 2 because versions 0 and 1 get no pool
// whatever thread count is asked for.
class LbePooled : public ::testing::TestWithParam<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Formats, LbePooled, ::testing::Values(0u, 1u, 2u));

TEST_P(LbePooled, PoolsOfOneFourAndEightWorkersMatchTheCallingThread) {
    const uint32_t format = GetParam();
    const uint32_t mode = 9;
    const LbeWidths widths = quendix_test::LbeModeWidths(mode);
    LbePlanes synthetic = quendix_test::MakeLbePlanes(320, 160, format);
    quendix_test::FillSynthetic(synthetic, widths);
    LbePlanes random = quendix_test::MakeLbePlanes(320, 160, format);
    quendix_test::FillRandom(random, widths, 99 + format);
    for (const LbePlanes* planes : {&synthetic, &random}) {
        // 320 x 160 is 20 x 10 = 200 macroblocks.
        const std::vector<uint8_t> coded = RandomCoded(200, format);
        // Some records carry length 0: those stay on the calling thread.
        const std::vector<uint8_t> bytes =
            LbeStreamWriter(2, format, mode).EncodeUpdate(*planes, coded, true, [](size_t i) {
                RecordOptions options;
                // Picks macroblocks 4, 13, 22 and so on, so records with and without a length
                // alternate within one update.
                if (i % 9 == 4) {
                    options.mcuBytes = 0;
                }
                return options;
            });
        UpdateRequest u;
        u.version = 2;
        u.chromaFormat = format;
        u.flags = mode;
        u.frameWidth = u.width = 320;
        u.frameHeight = u.height = 160;
        // The decode without a pool is checked against the writer's planes first. Only then does
        // it serve as the reference for pixels, result and position of the pooled decodes.
        const Decoded single = DecodeLbe(bytes, u);
        ExpectCodedMacroblocksMatch(*planes, coded, single, "single");
        for (uint64_t workers : {1u, 4u, 8u}) {
            for (uint64_t chunk : {uint64_t{0}, uint64_t{333}}) {
                const Decoded pooled = DecodeLbe(bytes, u, workers, chunk);
                ExpectCodedMacroblocksMatch(*planes, coded, pooled, "pooled");
                EXPECT_EQ(pooled.result, single.result) << workers;
                EXPECT_EQ(pooled.pixels, single.pixels) << workers;
                // The source position is compared only when the bytes arrive in one piece.
                if (chunk == 0) {
                    EXPECT_EQ(pooled.position, single.position) << workers;
                }
            }
        }
    }
}

TEST_P(LbePooled, EverySkipRunFormBeforeAHandedOffMacroblock) {
    // Coded macroblocks after skip-run codes of every form: runs of 0 in all
    // three, runs in the short and the long form, one longer than the short
    // form holds. The pool must copy each record from where its code ended.
    struct Run {
        uint32_t length;
        RunForm form;
    };
    const Run runs[] = {
        {0, RunForm::Zero}, {0, RunForm::Short},  {0, RunForm::Long},  {5, RunForm::Short},
        {5, RunForm::Long}, {63, RunForm::Short}, {70, RunForm::Long}, {1, RunForm::Long},
        {0, RunForm::Long}, {2, RunForm::Short},  {0, RunForm::Zero},
    };
    const uint32_t format = GetParam();
    const uint32_t mode = 6;
    LbePlanes planes = quendix_test::MakeLbePlanes(320, 160, format);
    quendix_test::FillRandom(planes, quendix_test::LbeModeWidths(mode), 41 + format);
    std::vector<uint8_t> coded(200, 0);
    std::vector<RunForm> forms(200, RunForm::Shortest);
    size_t at = 0;
    // at is the next free macroblock. The three runs of 0 code macroblocks 0, 1 and 2, and the run
    // of 5 that follows skips 3 to 7 and codes 8. Runs and coded macroblocks add up to 146 + 11 =
    // 157, which stays below the 200 entries; a longer table of runs has to keep to that bound.
    for (const Run& run : runs) {
        at += run.length;
        coded[at] = 1;
        forms[at++] = run.form;
    }
    const std::vector<uint8_t> bytes =
        LbeStreamWriter(2, format, mode).EncodeUpdate(planes, coded, true, [&forms](size_t i) {
            RecordOptions options;
            // The form belongs to the skip run in front of coded macroblock i, so forms is indexed
            // by macroblock and not by run.
            options.runForm = forms[i];
            return options;
        });
    UpdateRequest u;
    u.version = 2;
    u.chromaFormat = format;
    u.flags = mode;
    u.frameWidth = u.width = 320;
    u.frameHeight = u.height = 160;
    const Decoded single = DecodeLbe(bytes, u);
    ExpectCodedMacroblocksMatch(planes, coded, single, "single");
    for (uint64_t workers : {1u, 4u}) {
        for (uint64_t chunk : {uint64_t{0}, uint64_t{13}}) {
            const Decoded pooled = DecodeLbe(bytes, u, workers, chunk);
            const std::string what =
                std::to_string(workers) + " workers, chunk " + std::to_string(chunk);
            ExpectCodedMacroblocksMatch(planes, coded, pooled, what);
            EXPECT_EQ(pooled.result, single.result) << what;
            EXPECT_EQ(pooled.pixels, single.pixels) << what;
            EXPECT_TRUE(pooled.log.empty()) << what;
        }
    }
}

TEST_P(LbePooled, BadStreamsFailTheSameWithAndWithoutAPool) {
    const uint32_t format = GetParam();
    LbePlanes planes = quendix_test::MakeLbePlanes(64, 64, format);
    quendix_test::FillRandom(planes, quendix_test::LbeModeWidths(5), 3);
    const std::vector<uint8_t> all(16, 1);
    LbeStreamWriter writer(2, format, 5);
    const std::vector<uint8_t> good = writer.EncodeUpdate(planes, all);

    // A run past the pass in the payload of macroblock 6 (a job with a pool).
    BitWriter overrun;
    // One literal and 256 copies make 257 samples for a pass of 256.
    quendix_test::PutLbeLiteral(overrun, 1, 3);
    quendix_test::PutLbeRun(overrun, true, LbeRunCode::Long, 256, 8);
    UpdateStreamWriter runPast(2);
    for (uint32_t i = 0; i < 16; ++i) {
        // The two products are the macroblock's luma corner in a grid of 4 columns: macroblock 6
        // would be at (32, 16), but gets the overlong payload instead.
        runPast.Coded(i == 6 ? overrun : writer.EncodeMacroblock(planes, i % 4 * 16, i / 4 * 16));
    }
    std::vector<uint8_t> truncated = good;
    truncated.resize(good.size() * 2 / 3);
    const std::vector<uint8_t> shortLength = writer.EncodeUpdate(planes, all, true, [](size_t i) {
        RecordOptions options;
        if (i == 9) {
            options.mcuBytes = 1;  // below the bytes already read
        }
        return options;
    });
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
        std::string errorWithoutPool;  // a length is read and ignored without a pool
    };
    const Case cases[] = {
        {"run past the pass", runPast.Bytes(), "StreamError", "StreamError"},
        {"truncated", truncated, "Stream has no more bytes!", "Stream has no more bytes!"},
        {"length below what was read", shortLength, "StreamError", ""},
    };
    for (const Case& c : cases) {
        UpdateRequest u;
        u.version = 2;
        u.chromaFormat = format;
        u.flags = 5;
        u.frameWidth = u.width = 64;
        u.frameHeight = u.height = 64;
        for (uint64_t workers : {0u, 4u}) {
            const Decoded d = DecodeLbe(c.bytes, u, workers);
            const std::string& error = workers == 0 ? c.errorWithoutPool : c.error;
            EXPECT_EQ(d.error, error) << c.name << " " << workers;
            // Without a pool the short length is no error and the update is drawn, so the pixels
            // are checked only where a failure is expected. A failure draws nothing, even though
            // macroblocks before the faulty one were decoded.
            if (!error.empty()) {
                EXPECT_EQ(d.pixels, std::vector<uint32_t>(64 * 64, kUntouched)) << c.name;
            }
            EXPECT_TRUE(d.log.empty()) << c.name;
        }
    }
}

// One pooled decoder over a series of updates, each of many jobs' worth of
// handed-off macroblocks: one that decodes, one that runs out of data on
// the calling thread after several jobs were queued, then others of new
// content. Every update gives what a single-threaded decoder's gives.
TEST_P(LbePooled, ASeriesOfUpdatesOfManyJobsMatchesTheCallingThread) {
    const uint32_t format = GetParam();
    const uint32_t mode = 9;
    const uint16_t width = 640;
    const uint16_t height = 480;
    const LbeWidths widths = quendix_test::LbeModeWidths(mode);
    std::vector<std::vector<uint8_t>> updates;
    for (uint32_t seed = 0; seed < 4; ++seed) {
        LbePlanes planes = quendix_test::MakeLbePlanes(width, height, format);
        if (seed % 2 == 0) {
            quendix_test::FillSynthetic(planes, widths);
        } else {
            quendix_test::FillRandom(planes, widths, seed + 10 * format);
        }
        // 640 x 480 pixels make 307200 / 256 = 1200 macroblocks.
        const std::vector<uint8_t> coded = RandomCoded(width * height / 256, seed + format);
        updates.push_back(LbeStreamWriter(2, format, mode).EncodeUpdate(planes, coded));
    }
    // Cut short inside a record: the calling thread's copy runs out.
    updates[1].resize(updates[1].size() * 3 / 4);

    // Keeps one decoder alive over several updates, unlike DecodeLbe, so whatever one update
    // leaves in planes, pool or pixels is there for the next. Members are initialised in the order
    // they are declared, and decoder takes pointers to the three above it.
    struct Decoder {
        RecordingLogger logger;
        ImageDecoderRenderer renderer{&logger};
        ChunkedStreambuffer source{std::vector<uint8_t>{}, uint64_t{1}, &logger};
        ImageDecoderLbe decoder;
        std::vector<uint32_t> pixels;

        Decoder(uint64_t threads, uint32_t format, uint16_t w, uint16_t h)
            : decoder(&renderer, &source, &logger, threads, 2, format),
              pixels(static_cast<size_t>(w) * h, kUntouched) {
            decoder.SetFrameSize(w, h);
            renderer.SetFrameGeometry(w, h, true);
            renderer.SetFrameBuffer(pixels.data());
        }

        // Returns the exception's text, or an empty string on success. result is written only on
        // success, so the caller must look at the text first.
        std::string Decode(const std::vector<uint8_t>& bytes, uint32_t flags, uint16_t w,
                           uint16_t h, int64_t& result) {
            source.Load(bytes);
            try {
                result = decoder.Decode(flags, 0, 0, 0, w, h);
            } catch (const ImageDecoderException& e) {
                return e.what();
            }
            return "";
        }
    };
    Decoder single(0, format, width, height);
    Decoder pooled(8, format, width, height);
    // Runs one round more than there are updates: n = 4 wraps round to update 0, which is then
    // decoded over the state left by the others.
    for (size_t n = 0; n < updates.size() + 1; ++n) {
        const std::vector<uint8_t>& bytes = updates[n % updates.size()];
        int64_t singleResult = 0;
        int64_t pooledResult = 0;
        const std::string singleError = single.Decode(bytes, mode, width, height, singleResult);
        const std::string pooledError = pooled.Decode(bytes, mode, width, height, pooledResult);
        EXPECT_EQ(pooledError, singleError) << n;
        // Only round 1, the shortened update, may fail. The rounds after it show that both
        // decoders recover.
        EXPECT_EQ(singleError.empty(), n % updates.size() != 1) << n;
        if (singleError.empty()) {
            EXPECT_EQ(pooledResult, singleResult) << n;
            // Pixels build up over the rounds, because an uncoded macroblock keeps what an earlier
            // update drew. A stray write in an earlier round can therefore show up here later.
            EXPECT_EQ(pooled.pixels, single.pixels) << n;
            EXPECT_EQ(pooled.source.position, single.source.position) << n;
        }
    }
}

TEST(LbeDecoder, ArbitraryBytesNeverReachOutsideTheBuffers) {
    // Whatever the bytes, every mode, format and version either decodes or
    // raises the library's exception (the sanitizers watch the memory).
    std::mt19937 rng(7);
    for (uint32_t round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(rng() % 200);
        for (uint8_t& b : bytes) {
            // About a quarter of the bytes are forced to 0xFF, which makes long stretches of set
            // bits more frequent than in uniform data.
            b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        }
        UpdateRequest u;
        // The version changes each round and the format every third, so nine rounds in a row meet
        // all nine pairs. The flags run from 2 to 11, and odd rounds ask for three workers.
        u.version = round % 3;
        u.chromaFormat = round / 3 % 3;
        u.flags = 2 + round % 10;
        u.frameWidth = 80;
        u.frameHeight = 48;
        u.width = 48;
        u.height = 32;
        // DecodeLbe turns the library's exception into text, so this check fails only for an
        // exception of another type.
        EXPECT_NO_THROW(DecodeLbe(bytes, u, round % 2 == 0 ? 0 : 3));
    }
}

TEST(LbeDecoder, ThreadingModeIsLoggedAtConstruction) {
    struct Case {
        uint64_t threads;
        uint32_t version;
        const char* line;
    };
    // A pool takes both a nonzero thread count and a version of at least 2 in these rows.
    // Otherwise the request for threads is dropped and the log says so.
    const Case cases[] = {
        {0, 2, "Using singlethreaded LBE decoder."},
        {4, 1, "Using singlethreaded LBE decoder."},
        {4, 0, "Using singlethreaded LBE decoder."},
        {4, 2, "Using multithreaded parallel LBE decoder with 4 threads."},
        {3, 7, "Using multithreaded parallel LBE decoder with 3 threads."},
    };
    for (const Case& c : cases) {
        RecordingLogger logger;
        ImageDecoderRenderer renderer(&logger);
        std::vector<uint8_t> none;
        Velmora::quendix::StreambufferArray source(&logger, none.data(), 0);
        logger.Clear();
        {
            // The inner scope destroys the decoder before the log is compared, so a line logged by
            // its destructor would fail the test as well.
            ImageDecoderLbe decoder(&renderer, &source, &logger, c.threads, c.version, 0);
            EXPECT_EQ(decoder.HasPool(), std::string(c.line).find("multi") != std::string::npos);
        }
        EXPECT_EQ(logger.Messages(), std::vector<std::string>{c.line});
    }
}

TEST(LbeDecoder, UnknownChromaFormatDecodesNothing) {
    UpdateRequest u;
    u.chromaFormat = 3;
    const Decoded d = DecodeLbe({0x2F, 0xE1, 0x7F, 0x80}, u);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.position, 0u);
    EXPECT_EQ(d.pixels, std::vector<uint32_t>(256, kUntouched));
    // Flags of 0 are an undefined mode, so two reasons for refusal now meet. The -1 of the mode,
    // not the 0 of the format, shows the order of the checks.
    u.flags = 0;
    EXPECT_EQ(DecodeLbe({0x2F}, u).result, -1) << "the mode is checked first";
}

TEST(LbeDecoder, FrameSizeKeepsPlanesUntilItChangesAndBoundsTheRectangle) {
    RecordingLogger logger;
    ImageDecoderRenderer renderer(&logger);
    std::vector<uint8_t> bytes = {0x2F, 0xE1, 0x7F, 0x80};
    Velmora::quendix::StreambufferArray source(&logger, bytes.data(), bytes.size());
    ImageDecoderLbe decoder(&renderer, &source, &logger, 0, 1, 0);
    decoder.SetFrameSize(32, 16);
    // The addresses are kept for comparison: setting the same size again must leave both buffers
    // where they are, so pointers taken earlier stay usable.
    const uint8_t* y = decoder.YIndexPlane();
    const uint16_t* c = decoder.CPlane();
    decoder.SetFrameSize(32, 16);
    EXPECT_EQ(decoder.YIndexPlane(), y);
    EXPECT_EQ(decoder.CPlane(), c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(y) % renderer.GetRequiredAlignment(), 0u);

    std::vector<uint32_t> pixels(48 * 16, kUntouched);
    renderer.SetFrameGeometry(32, 16, true);
    renderer.SetFrameBuffer(pixels.data());
    // A width of 48 exceeds planes made for 32 x 16. The refusal comes before the first read, so
    // the position stays 0 and the same source can serve the decode that follows the larger
    // SetFrameSize.
    EXPECT_THROW(decoder.Decode(2, 0, 0, 0, 48, 16), ImageDecoderException) << "larger than planes";
    EXPECT_EQ(source.position, 0u);
    decoder.SetFrameSize(48, 16);
    EXPECT_EQ(decoder.Decode(2, 0, 0, 0, 16, 16), Rect(0, 0, 16, 16));
}

}  // namespace
