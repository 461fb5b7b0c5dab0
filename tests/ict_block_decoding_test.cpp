#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/ict_code_tables.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/bit_writer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/fixed_order_inverse_ict.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/ict_table_decoder.h"
#include "tests/support/job_copy.h"
#include "tests/support/recording_logger.h"

using namespace Velmora::quendix;
using quendix_test::BitWriter;
using quendix_test::FixedOrderInverseIct;
using quendix_test::IdentityOrder;
using quendix_test::InterleavedOrder;

namespace {

void PutBits(BitWriter& w, const std::string& bits) {
    for (char c : bits) {
        w.PutBit(c == '1');
    }
}

void PutSymbol(BitWriter& w, const HuffCode* codes, uint32_t symbol) {
    ASSERT_NE(codes[symbol].length, 0) << "symbol " << symbol << " has no code";
    w.Put(codes[symbol].code, codes[symbol].length);
}

// The writer's block emitters, addressed by the code table as the cases
// here name them.
bool IsChroma(const HuffCode* codes) {
    return codes == codesDcC.data() || codes == codesAcC.data();
}

void PutDc(BitWriter& w, const HuffCode* dcCodes, int32_t difference) {
    quendix_test::PutIctDc(w, IsChroma(dcCodes), difference);
}

// A non-zero coefficient after run zeros.
void PutAc(BitWriter& w, const HuffCode* acCodes, uint32_t run, int32_t value) {
    quendix_test::PutIctAc(w, IsChroma(acCodes), run, value);
}

void PutEob(BitWriter& w, const HuffCode* acCodes) {
    PutSymbol(w, acCodes, 0x00);
}
void PutZrl(BitWriter& w, const HuffCode* acCodes) {
    PutSymbol(w, acCodes, 0xF0);
}

// The dequantised coefficient for small products: (m * v) / 2^10, rounded
// down.
int16_t Scaled(int32_t multiplier, int32_t value) {
    const int64_t product = int64_t{multiplier} * value;
    return static_cast<int16_t>(product >= 0 ? product / 1024 : -((-product + 1023) / 1024));
}

constexpr int kGuard = 8;
constexpr int16_t kGuardValue = 0x5A5A;

struct BlockResult {
    bool ok;
    int32_t predictor;
    std::array<int16_t, 64> coefficients;
    uint64_t consumedBits;
};

class IctBlockDecodingTest : public ::testing::Test {
protected:
    void Use(const std::array<uint8_t, 64>& order, uint8_t qualityIndex) {
        decoder = quendix_test::MakeIctTableDecoder(std::make_shared<FixedOrderInverseIct>(order));
        decoder->SetQualityIndex(qualityIndex);
    }

    void SetUp() override { Use(IdentityOrder(), 11); }

    // Bits the reader has consumed: bytes taken (zero bytes past the end
    // included) less the bits it still holds.
    static uint64_t ConsumedBits(const StreambufferArray& stream, const BitStreamReader& reader) {
        return 8 * (stream.position + stream.pastEndCount) - (reader.bitCount + reader.reserveBits);
    }

    // Decodes one block with the luma or chroma tables into a buffer with
    // guards on both sides, filled with junk that the decoder must overwrite.
    BlockResult Decode(const std::vector<uint8_t>& bytes, bool chroma, int32_t predictor = 0) {
        StreambufferArray stream(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&stream, 0, 0, 0, 0);
        return DecodeWith(stream, reader, chroma, predictor);
    }

    BlockResult DecodeWith(const StreambufferArray& stream, BitStreamReader& reader, bool chroma,
                           int32_t predictor) {
        std::array<int16_t, 64 + 2 * kGuard> buffer;
        buffer.fill(kGuardValue);
        BlockResult result;
        result.predictor = predictor;
        result.ok = decoder->DecodeBlock(reader, buffer.data() + kGuard, result.predictor,
                                         chroma ? decoder->dequantC : decoder->dequantY,
                                         chroma ? decoder->lutDcC.data() : decoder->lutDcY.data(),
                                         chroma ? decoder->lutAcC.data() : decoder->lutAcY.data());
        for (int i = 0; i < kGuard; ++i) {
            EXPECT_EQ(buffer[i], kGuardValue) << "written before the block";
            EXPECT_EQ(buffer[kGuard + 64 + i], kGuardValue) << "written after the block";
        }
        std::copy(buffer.begin() + kGuard, buffer.begin() + kGuard + 64,
                  result.coefficients.begin());
        result.consumedBits = ConsumedBits(stream, reader);
        return result;
    }

    // The coefficients expected when only the listed (zig-zag index, value)
    // pairs, the DC at position 0 included, are non-zero.
    std::array<int16_t, 64> Expected(const std::vector<std::pair<int, int32_t>>& values,
                                     bool chroma) const {
        std::array<int16_t, 64> expected{};
        const int32_t* dequant = chroma ? decoder->dequantC : decoder->dequantY;
        for (const auto& kv : values) {
            const int p = decoder->scanPos[kv.first];
            expected[p] = Scaled(dequant[p], kv.second);
        }
        return expected;
    }

    std::unique_ptr<ImageDecoderIct> decoder;
};

}  // namespace

TEST_F(IctBlockDecodingTest, DcCategoryZeroAndEob) {
    BitWriter w;
    PutBits(w,
            "00"
            "1010");
    const BlockResult r = Decode(w.Bytes(), false, 5);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.predictor, 5);
    EXPECT_EQ(r.consumedBits, 6u);
    std::array<int16_t, 64> expected{};
    expected[0] = 320;  // 65,536 * 5 >> 10
    EXPECT_EQ(r.coefficients, expected);
}

TEST_F(IctBlockDecodingTest, DcDifferenceOfOneAtIndex11Gives64) {
    BitWriter w;
    PutDc(w, codesDcY.data(), 1);
    PutEob(w, codesAcY.data());
    const BlockResult r = Decode(w.Bytes(), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.predictor, 1);
    EXPECT_EQ(r.coefficients[0], 64);
}

TEST_F(IctBlockDecodingTest, CategoryValues) {
    struct Case {
        uint32_t category;
        const char* bits;
        int32_t value;
    };
    const Case cases[] = {
        {3, "010", -5},
        {3, "100", 4},
        {1, "0", -1},
        {1, "1", 1},
        {3, "000", -7},
        {3, "111", 7},
        {2, "01", -2},
        {2, "10", 2},
        {11, "00000000000", -2047},
        {11, "01111111111", -1024},
        {11, "10000000000", 1024},
        {11, "11111111111", 2047},
    };
    for (const Case& c : cases) {
        BitWriter w;
        PutSymbol(w, codesDcY.data(), c.category);
        PutBits(w, c.bits);
        PutEob(w, codesAcY.data());
        const BlockResult r = Decode(w.Bytes(), false, 100);
        EXPECT_TRUE(r.ok) << c.bits;
        EXPECT_EQ(r.predictor, 100 + c.value) << "category " << c.category << " bits " << c.bits;
        EXPECT_EQ(r.consumedBits, w.BitCount()) << c.bits;
    }
}

// The coefficients land at the transform's position for their zig-zag
// index, each with the multiplier stored there.
TEST_F(IctBlockDecodingTest, CoefficientsLandAtTheTransformPositions) {
    for (const auto& order : {IdentityOrder(), InterleavedOrder()}) {
        for (bool chroma : {false, true}) {
            SCOPED_TRACE(std::string(order[1] == 1 ? "natural order" : "interleaved order") +
                         (chroma ? ", chroma" : ", luma"));
            Use(order, 3);
            const HuffCode* dc = chroma ? codesDcC.data() : codesDcY.data();
            const HuffCode* ac = chroma ? codesAcC.data() : codesAcY.data();
            BitWriter w;
            PutDc(w, dc, 3);
            PutAc(w, ac, 0, -5);    // k = 1
            PutAc(w, ac, 2, 4);     // k = 4
            PutZrl(w, ac);          // k = 20
            PutAc(w, ac, 1, 1);     // k = 22
            PutAc(w, ac, 5, -300);  // k = 28
            PutEob(w, ac);
            const BlockResult r = Decode(w.Bytes(), chroma, -10);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.predictor, -7);
            EXPECT_EQ(r.consumedBits, w.BitCount());
            EXPECT_EQ(r.coefficients,
                      Expected({{0, -7}, {1, -5}, {4, 4}, {22, 1}, {28, -300}}, chroma));
        }
    }
    // In the interleaved order zig-zag index 1, row 0 column 1, sits at 4.
    EXPECT_EQ(decoder->scanPos[1], 4);
}

// The block ends with EOB even when its last coefficient is at index 63; a
// ZRL from 47 reaches 63 exactly, one from 48 passes it.
TEST_F(IctBlockDecodingTest, RunsUpToIndex63) {
    // AC symbols as (run, value): (15, 0) is ZRL, (0, 0) EOB.
    using Acs = std::vector<std::pair<uint32_t, int32_t>>;
    const Acs toIndex48 = {{15, 0}, {15, 0}, {15, 0}};
    const auto then = [](Acs acs, const Acs& more) {
        acs.insert(acs.end(), more.begin(), more.end());
        return acs;
    };
    struct Case {
        const char* what;
        Acs acs;
        bool ok;
        std::vector<std::pair<int, int32_t>> values;
    };
    const Case cases[] = {
        {"coefficient at 63, then EOB", then(toIndex48, {{14, 9}, {0, 0}}), true, {{63, 9}}},
        {"coefficient at 63, then another",
         then(toIndex48, {{14, 9}, {0, 1}, {0, 0}}),
         false,
         {{63, 9}}},
        {"coefficient at 63, then ZRL",
         then(toIndex48, {{14, 9}, {15, 0}, {0, 0}}),
         false,
         {{63, 9}}},
        {"ZRL at k = 47 reaches 63",
         {{15, 0}, {15, 0}, {14, -2}, {15, 0}, {0, 0}},
         true,
         {{47, -2}}},
        {"ZRL at k = 48 passes 63", then(toIndex48, {{15, 0}, {0, 0}}), false, {}},
        {"one run past 63", then(toIndex48, {{15, 1}, {0, 0}}), false, {}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        PutDc(w, codesDcY.data(), 0);
        for (const auto& ac : c.acs) {
            if (ac.second == 0) {
                PutSymbol(w, codesAcY.data(), ac.first * 16);
            } else {
                PutAc(w, codesAcY.data(), ac.first, ac.second);
            }
        }
        const BlockResult r = Decode(w.Bytes(), false);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(r.consumedBits, w.BitCount()) << c.what;
        }
        // The coefficients placed before a failure stay in the buffer.
        EXPECT_EQ(r.coefficients, Expected(c.values, false)) << c.what;
    }
}

// Every luma DC window that begins with nine 1 bits is symbol 12: the block
// fails after 10 bits, with the predictor unchanged and the buffer cleared.
TEST_F(IctBlockDecodingTest, LumaDcSymbol12FailsTheBlock) {
    for (const char* bits :
         {"1111111110000000", "1111111110101010", "1111111111000000", "1111111111111111"}) {
        BitWriter w;
        PutBits(w, bits);
        PutEob(w, codesAcY.data());
        const BlockResult r = Decode(w.Bytes(), false, 77);
        EXPECT_FALSE(r.ok) << bits;
        EXPECT_EQ(r.predictor, 77) << bits;
        EXPECT_EQ(r.consumedBits, 10u) << bits;
        EXPECT_EQ(r.coefficients, (std::array<int16_t, 64>{})) << bits;
    }
}

// Eleven 1 bits are chroma DC category 11, followed by 11 value bits.
TEST_F(IctBlockDecodingTest, ChromaDcElevenOnesIsCategory11) {
    for (const char* bits : {"11111111111", "11111111110"}) {
        BitWriter w;
        PutBits(w, bits);
        PutBits(w, "10000000001");  // 1025
        PutEob(w, codesAcC.data());
        const BlockResult r = Decode(w.Bytes(), true, -1);
        EXPECT_TRUE(r.ok) << bits;
        EXPECT_EQ(r.predictor, 1024) << bits;
        EXPECT_EQ(r.consumedBits, 24u) << bits;
        EXPECT_EQ(r.coefficients, Expected({{0, 1024}}, true)) << bits;
    }
}

// The product wraps in 32 bits, the shift is arithmetic and only the low 16
// bits of the result are stored.
TEST_F(IctBlockDecodingTest, ProductIsTruncatedTo16Bits) {
    Use(IdentityOrder(), 0);
    ASSERT_EQ(decoder->dequantY[0], 737460);
    ASSERT_EQ(decoder->dequantC[4], 4793489);
    struct Case {
        const char* what;
        bool chroma;
        int32_t predictor;  // with DC difference 0
        int32_t acValue;    // at row 0 column 4 (zig-zag index 14), 0 for none
        int16_t dc, ac;
    };
    const Case cases[] = {
        // 737,460 * 1000 >> 10 = 720,175, low 16 bits -721.
        {"luma DC without wrap", false, 1000, 0, -721, 0},
        // 737,460 * 3000 wraps to -2,082,587,296; >> 10 = -2,033,777 -> -2161.
        {"luma DC with wrapped product", false, 3000, 0, -2161, 0},
        // 4,793,489 * 1023 wraps to 608,771,951; >> 10 = 594,503 -> 4679.
        {"chroma AC 1023", true, 0, 1023, 0, 4679},
        {"chroma AC -1023", true, 0, -1023, 0, -4680},
    };
    for (const Case& c : cases) {
        const HuffCode* ac = c.chroma ? codesAcC.data() : codesAcY.data();
        BitWriter w;
        PutDc(w, c.chroma ? codesDcC.data() : codesDcY.data(), 0);
        if (c.acValue != 0) {
            PutAc(w, ac, 13, c.acValue);
        }
        PutEob(w, ac);
        const BlockResult r = Decode(w.Bytes(), c.chroma, c.predictor);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.coefficients[0], c.dc) << c.what;
        EXPECT_EQ(r.coefficients[4], c.ac) << c.what;
    }
}

// Blocks follow each other with no alignment: the second starts at the bit
// after the first one's EOB, and each consumes exactly its own bits.
TEST_F(IctBlockDecodingTest, TwoBlocksBackToBack) {
    const HuffCode* dc = codesDcY.data();
    const HuffCode* ac = codesAcY.data();
    BitWriter w;
    PutDc(w, dc, 37);
    PutAc(w, ac, 0, 12);
    PutAc(w, ac, 3, -1);
    PutEob(w, ac);
    const uint64_t firstBits = w.BitCount();
    PutDc(w, dc, -40);
    PutAc(w, ac, 1, 700);
    PutEob(w, ac);
    const uint64_t bothBits = w.BitCount();
    ASSERT_NE(firstBits % 8, 0u) << "the first block should end inside a byte";
    PutBits(w, "1111111111");  // what follows: a symbol 12 if it were read

    StreambufferArray stream(nullptr, w.Bytes().data(), w.Bytes().size());
    BitStreamReader reader(&stream, 0, 0, 0, 0);
    const BlockResult first = DecodeWith(stream, reader, false, 0);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.consumedBits, firstBits);
    EXPECT_EQ(first.predictor, 37);
    EXPECT_EQ(first.coefficients, Expected({{0, 37}, {1, 12}, {5, -1}}, false));

    const BlockResult second = DecodeWith(stream, reader, false, first.predictor);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.consumedBits, bothBits);
    EXPECT_EQ(second.predictor, -3);
    EXPECT_EQ(second.coefficients, Expected({{0, -3}, {2, 700}}, false));
}

// Whatever the bytes, a block either decodes, fails, or runs out of data
// with the reader's exception; nothing is written outside the 64 entries.
TEST_F(IctBlockDecodingTest, RandomStreamsStayInsideTheBlock) {
    std::mt19937 random(20240611);
    for (const auto& order : {IdentityOrder(), InterleavedOrder()}) {
        Use(order, 0);
        for (int stream = 0; stream < 200; ++stream) {
            std::vector<uint8_t> bytes(1 + random() % 96);
            for (uint8_t& b : bytes) {
                // Mostly 1 bits, which make the long codes and runs likely.
                b = static_cast<uint8_t>(random() | (stream % 2 ? random() : 0));
            }
            const bool chroma = stream % 4 >= 2;
            StreambufferArray source(nullptr, bytes.data(), bytes.size());
            BitStreamReader reader(&source, 0, 0, 0, 0);
            int32_t predictor = 0;
            try {
                for (int block = 0; block < 1000; ++block) {
                    predictor = DecodeWith(source, reader, chroma, predictor).predictor;
                }
                ADD_FAILURE() << "the data never ran out";
            } catch (const ImageDecoderException& e) {
                EXPECT_STREQ(e.what(), "Stream has no more bytes!");
            }
        }
    }
}

namespace {

// One block of a random shape (DC only, a few coefficients, dense ones, long
// runs with ZRL, the largest categories), now and then an invalid one: a luma
// DC symbol 12 or a run past the 64th coefficient.
void PutMixedBlock(BitWriter& w, std::mt19937& random, bool chroma) {
    const HuffCode* dc = chroma ? codesDcC.data() : codesDcY.data();
    const HuffCode* ac = chroma ? codesAcC.data() : codesAcY.data();
    const uint32_t shape = random() % 16;
    if (shape == 15 && !chroma) {
        PutBits(w, "1111111110");
        return;
    }
    const int32_t dcMagnitude = static_cast<int32_t>(random() % (shape == 14 ? 2047 : 64));
    PutDc(w, dc, random() % 2 ? dcMagnitude : -dcMagnitude);
    const uint32_t step = shape < 4 ? 64 : shape < 8 ? 9 : shape < 12 ? 1 : 20;
    uint32_t k = 0;
    for (;;) {
        const uint32_t gap = 1 + random() % step;
        if (k + gap > 63) {
            break;
        }
        for (uint32_t run = gap - 1; run >= 16; run -= 16) {
            PutZrl(w, ac);
        }
        const int32_t magnitude = 1 + static_cast<int32_t>(random() % (shape == 13 ? 1023 : 40));
        PutAc(w, ac, (gap - 1) % 16, random() % 2 ? magnitude : -magnitude);
        k += gap;
    }
    if (shape == 12 && k < 63) {
        // One more coefficient 16 past the last: beyond index 63.
        for (uint32_t z = k; z + 16 <= 63; z += 16) {
            PutZrl(w, ac);
        }
        PutAc(w, ac, 15, 1);
        return;
    }
    PutEob(w, ac);
}

// Mixed blocks of the luma (format -1) or chroma (-2) tables, or whole
// macroblocks of a chroma format (0, 1, 2): the blocks of each in the
// payload's order with their component's tables, a third of them mixed, the
// rest plain, so that a fair share of the macroblocks hold an invalid block.
std::vector<uint8_t> MixedPayloads(std::mt19937& random, int format, size_t payloads) {
    BitWriter w;
    for (size_t p = 0; p < payloads; ++p) {
        if (format < 0) {
            PutMixedBlock(w, random, format == -2);
            continue;
        }
        for (const quendix_test::IctBlockPlace& b : quendix_test::IctMacroblockBlocks(format)) {
            const bool chroma = b.component != quendix_test::IctComponent::Y;
            if (random() % 3 == 0) {
                PutMixedBlock(w, random, chroma);
            } else {
                quendix_test::PutIctBlock(
                    w, chroma, static_cast<int32_t>(random() % 200) - 100,
                    {{random() % 3, 1 + static_cast<int32_t>(random() % 30)}, {random() % 16, -3}});
            }
        }
    }
    w.AlignToByte();
    return w.Bytes();
}

// A transform that keeps, for every place it was asked to transform a block
// into, the last coefficients given: the planes as far as the blocks go.
class RecordingInverseIct : public FixedOrderInverseIct {
public:
    using FixedOrderInverseIct::FixedOrderInverseIct;
    void TransformBlock(int16_t* coefficients, uint8_t* target, size_t) override {
        std::copy(coefficients, coefficients + 64, placed[target].begin());
    }
    std::map<const uint8_t*, std::array<int16_t, 64>> placed;
};

// A place of a block: the plane (0 Y, 1 Cb, 2 Cr; -1 for a block payload's
// coefficients) and the offset in it.
using Place = std::pair<int, ptrdiff_t>;

// What can be seen after one payload: its fault ("" for none), the blocks it
// placed, the predictor a block payload carries on, the reader's words and
// the byte source.
struct Outcome {
    std::string fault;
    std::map<Place, std::array<int16_t, 64>> placed;
    int32_t predictor = 0;
    uint32_t bitBuffer = 0, bitCount = 0, reserve = 0, reserveBits = 0;
    uint64_t position = 0, pastEndCount = 0;

    bool operator==(const Outcome& o) const {
        return fault == o.fault && placed == o.placed && predictor == o.predictor &&
               bitBuffer == o.bitBuffer && bitCount == o.bitCount && reserve == o.reserve &&
               reserveBits == o.reserveBits && position == o.position &&
               pastEndCount == o.pastEndCount;
    }
};

// The payloads of the lockstep tests: one block through the block entry
// (format -1 luma, -2 chroma, the predictor carried from block to block), or
// one macroblock of chroma format 0, 1 or 2 through the decoder's job body,
// in scratch slot `slot`. The stepwise twin decodes the same with
// DecodeBlockStepwise alone, block by block in the format's order, and
// places each block where the decoder does.
class LockstepPayloads {
public:
    // A job copy's reader (jobCopy) runs in a worker's slot, so a pooled
    // decoder is made for it.
    LockstepPayloads(int format, bool jobCopy, const std::array<uint8_t, 64>& order)
        : format(format),
          transform(std::make_shared<RecordingInverseIct>(order)),
          decoder(std::make_unique<ImageDecoderIct>(nullptr, nullptr, &logger, jobCopy ? 1 : 0,
                                                    jobCopy ? 2 : 1, format < 0 ? 0 : format,
                                                    transform)),
          slot(jobCopy ? 0 : static_cast<uint32_t>(decoder->ScratchSlots() - 1)) {
        decoder->SetQualityIndex(9);
        decoder->SetFrameSize(kWidth, kHeight);
    }

    Outcome Decode(bool fast, BitStreamReader& reader, size_t index) {
        Outcome o;
        transform->placed.clear();
        alignas(32) int16_t coefficients[64];
        try {
            if (format < 0) {
                const bool chroma = format == -2;
                const bool ok =
                    fast ? decoder->DecodeBlock(reader, coefficients, predictor, Dequant(chroma),
                                                LutDc(chroma), LutAc(chroma))
                         : decoder->DecodeBlockStepwise(reader, coefficients, predictor,
                                                        Dequant(chroma), LutDc(chroma),
                                                        LutAc(chroma));
                std::copy(coefficients, coefficients + 64, o.placed[Place(-1, 0)].begin());
                o.fault = ok ? "" : "StreamError";
            } else {
                const uint32_t column = static_cast<uint32_t>(index % (kWidth / 16));
                const uint32_t row = static_cast<uint32_t>((index / (kWidth / 16)) % 2);
                const MacroblockSite site{16 * column, 16 * row, kWidth, index};
                if (fast) {
                    DecodeJob(reader, site);
                } else {
                    DecodeStepwise(reader, site, coefficients);
                }
            }
        } catch (const ImageDecoderException& e) {
            o.fault = e.what();
        }
        for (const auto& block : transform->placed) {
            o.placed[PlaceOf(block.first)] = block.second;
        }
        o.predictor = predictor;
        o.bitBuffer = reader.bitBuffer;
        o.bitCount = reader.bitCount;
        o.reserve = reader.reserve;
        o.reserveBits = reader.reserveBits;
        o.position = reader.stream->position;
        o.pastEndCount = reader.stream->pastEndCount;
        return o;
    }

    // Blocks go on from one to the next with their predictor.
    void StartStream() { predictor = 0; }
    int32_t predictor = 0;

private:
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 32;
    // The job body of the format.
    void DecodeJob(BitStreamReader& reader, const MacroblockSite& site) {
        switch (format) {
            case 0:
                decoder->DecodeMcu420Job(reader, site, slot);
                break;
            case 1:
                decoder->DecodeMcu422Job(reader, site, slot);
                break;
            default:
                decoder->DecodeMcu444Job(reader, site, slot);
                break;
        }
    }

    Place PlaceOf(const uint8_t* target) const {
        const uint8_t* planes[3] = {decoder->YPlane(), decoder->CbPlane(), decoder->CrPlane()};
        const std::less<const uint8_t*> below;
        for (int plane = 0; plane < 3; ++plane) {
            const size_t size = plane == 0 ? kWidth * kHeight : kWidth * kHeight / ChromaDivisor();
            if (!below(target, planes[plane]) && below(target, planes[plane] + size)) {
                return Place(plane, target - planes[plane]);
            }
        }
        ADD_FAILURE() << "a block placed outside the planes";
        return Place(-2, 0);
    }
    size_t ChromaDivisor() const { return format == 0 ? 4 : format == 1 ? 2 : 1; }

    const int32_t* Dequant(bool chroma) const {
        return chroma ? decoder->dequantC : decoder->dequantY;
    }
    const HuffLutEntry* LutDc(bool chroma) const {
        return chroma ? decoder->lutDcC.data() : decoder->lutDcY.data();
    }
    const HuffLutEntry* LutAc(bool chroma) const {
        return chroma ? decoder->lutAcC.data() : decoder->lutAcY.data();
    }

    void DecodeStepwise(BitStreamReader& reader, const MacroblockSite& site,
                        int16_t* coefficients) {
        const uint32_t divX = format == 2 ? 1 : 2;
        const uint32_t divY = format == 0 ? 2 : 1;
        int32_t predictors[3] = {0, 0, 0};
        for (const quendix_test::IctBlockPlace& b : quendix_test::IctMacroblockBlocks(format)) {
            const int component = static_cast<int>(b.component);
            const bool chroma = component != 0;
            if (!decoder->DecodeBlockStepwise(reader, coefficients, predictors[component],
                                              Dequant(chroma), LutDc(chroma), LutAc(chroma))) {
                throw ImageDecoderException("StreamError");
            }
            const uint8_t* plane = component == 0   ? decoder->YPlane()
                                   : component == 1 ? decoder->CbPlane()
                                                    : decoder->CrPlane();
            const size_t stride = chroma ? site.rectWidth / divX : site.rectWidth;
            const size_t x = (chroma ? site.px / divX : site.px) + b.x;
            const size_t y = (chroma ? site.py / divY : site.py) + b.y;
            transform->TransformBlock(coefficients, const_cast<uint8_t*>(plane + y * stride + x),
                                      stride);
        }
    }

    int format;
    quendix_test::RecordingLogger logger;
    std::shared_ptr<RecordingInverseIct> transform;
    std::unique_ptr<ImageDecoderIct> decoder;
    uint32_t slot;
};

const char* PayloadName(int format) {
    static const char* const names[] = {"chroma blocks", "luma blocks", "4:2:0 macroblocks",
                                        "4:2:2 macroblocks", "4:4:4 macroblocks"};
    return names[format + 2];
}

}  // namespace

// The block entry and the macroblock payloads take their bits straight from
// the chunk where they can; after every payload, valid or not, they leave
// the placed blocks, the predictor, the fault, the four reader words and the
// byte source exactly as the stepwise path does, in the calling thread's
// reader over every chunking (which makes payloads start with bits of an
// earlier chunk, or end near a chunk's end or past it) up to the end of the
// data and beyond it.
TEST(IctLockstep, TheCallingThreadsReaderOverEveryChunking) {
    std::mt19937 random(77);
    for (int format : {-1, -2, 0, 1, 2}) {
        for (int run = 0; run < 20; ++run) {
            const auto order = run % 2 == 0 ? IdentityOrder() : InterleavedOrder();
            LockstepPayloads fast(format, false, order);
            LockstepPayloads step(format, false, order);
            const std::vector<uint8_t> bytes = MixedPayloads(random, format, format < 0 ? 400 : 60);
            // Whole, long and random chunks, chunks just over the 8 bytes a
            // wide load takes, and chunks shorter than that.
            const std::vector<uint64_t> chunks =
                run % 5 == 0   ? std::vector<uint64_t>{bytes.size()}
                : run % 5 == 1 ? std::vector<uint64_t>{300, 997, 4096}
                : run % 5 == 2 ? std::vector<uint64_t>{1 + random() % 600, 1 + random() % 50}
                : run % 5 == 3 ? std::vector<uint64_t>{9 + random() % 4, 9 + random() % 8}
                               : std::vector<uint64_t>{1 + random() % 8};
            quendix_test::ChunkedStreambuffer fastSource(bytes, chunks);
            quendix_test::ChunkedStreambuffer stepSource(bytes, chunks);
            BitStreamReader fastReader(&fastSource, 0, 0, 0, 0);
            BitStreamReader stepReader(&stepSource, 0, 0, 0, 0);
            for (size_t payload = 0;; ++payload) {
                const Outcome s = step.Decode(false, stepReader, payload);
                const Outcome f = fast.Decode(true, fastReader, payload);
                ASSERT_TRUE(f == s) << PayloadName(format) << ", run " << run << ", payload "
                                    << payload << ": " << f.fault << " / " << s.fault;
                if (s.fault == "Stream has no more bytes!") {
                    break;
                }
                ASSERT_LT(payload, 100000u);
            }
        }
    }
}

// A handed-off macroblock's reader starts with words copied from the
// decoder's reader, over a copy of the record's bytes followed by zeros that
// it serves and the slack that only wide loads may touch (here junk, which
// must never show, and the end of the allocation). The payloads leave
// everything there as the stepwise path does too, payloads that end inside
// the copied words and ones that run into the zeros included.
TEST(IctLockstep, JobCopiesWithTheirSlack) {
    std::mt19937 random(91);
    for (int format : {-1, -2, 0, 1, 2}) {
        LockstepPayloads fast(format, true, IdentityOrder());
        LockstepPayloads step(format, true, IdentityOrder());
        for (int run = 0; run < 150; ++run) {
            const std::vector<uint8_t> bytes = MixedPayloads(random, format, format < 0 ? 6 : 1);
            // Up to 16 look-ahead bits and fewer than 8 reserve bits, then
            // the zeros the copy serves: 4 and the bytes the record's framing
            // took.
            const quendix_test::JobCopy copy =
                quendix_test::MakeJobCopy(bytes, random() % 17, random() % 8, 4 + random() % 4);
            quendix_test::JobCopyReader fastJob(copy);
            quendix_test::JobCopyReader stepJob(copy);
            fast.StartStream();
            step.StartStream();
            for (size_t payload = 0; payload < 3; ++payload) {
                const Outcome s = step.Decode(false, stepJob.reader, payload);
                const Outcome f = fast.Decode(true, fastJob.reader, payload);
                ASSERT_TRUE(f == s) << PayloadName(format) << ", run " << run << ", payload "
                                    << payload << ": " << f.fault << " / " << s.fault;
                if (!s.fault.empty()) {
                    break;
                }
            }
        }
    }
}
