#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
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

// Valid blocks of every shape (DC only, a few coefficients, dense ones, long
// runs with ZRL, the largest categories), with now and then an invalid one:
// a luma DC symbol 12 or a run past the 64th coefficient.
std::vector<uint8_t> MixedBlockStream(std::mt19937& random, bool chroma, size_t blocks) {
    const HuffCode* dc = chroma ? codesDcC.data() : codesDcY.data();
    const HuffCode* ac = chroma ? codesAcC.data() : codesAcY.data();
    BitWriter w;
    for (size_t b = 0; b < blocks; ++b) {
        const uint32_t shape = random() % 16;
        if (shape == 15 && !chroma) {
            PutBits(w, "1111111110");
            continue;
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
            const int32_t magnitude =
                1 + static_cast<int32_t>(random() % (shape == 13 ? 1023 : 40));
            PutAc(w, ac, (gap - 1) % 16, random() % 2 ? magnitude : -magnitude);
            k += gap;
        }
        if (shape == 12 && k < 63) {
            // One more coefficient 16 past the last: beyond index 63.
            for (uint32_t z = k; z + 16 <= 63; z += 16) {
                PutZrl(w, ac);
            }
            PutAc(w, ac, 15, 1);
            continue;
        }
        PutEob(w, ac);
    }
    w.AlignToByte();
    return w.Bytes();
}

struct ReaderState {
    bool ok;
    int32_t predictor;
    std::array<int16_t, 64> coefficients;
    uint32_t bitBuffer, bitCount, reserve, reserveBits;
    uint64_t position;

    bool operator==(const ReaderState& o) const {
        return ok == o.ok && predictor == o.predictor && (!ok || coefficients == o.coefficients) &&
               bitBuffer == o.bitBuffer && bitCount == o.bitCount && reserve == o.reserve &&
               reserveBits == o.reserveBits && position == o.position;
    }
};

}  // namespace

// DecodeBlock takes its bits straight from the chunk where it can; after
// every block, valid or not, it leaves the coefficients, the predictor, the
// four reader words and the byte position exactly as the stepwise path does,
// whatever the chunks (which also make blocks start with held bits of an
// earlier chunk, or end near a chunk's end).
TEST_F(IctBlockDecodingTest, InChunkDecodingLeavesTheReaderAsTheStepwisePath) {
    std::mt19937 random(77);
    for (const auto& order : {IdentityOrder(), InterleavedOrder()}) {
        Use(order, 9);
        for (int run = 0; run < 32; ++run) {
            const bool chroma = run % 2 == 1;
            const std::vector<uint8_t> bytes = MixedBlockStream(random, chroma, 400);
            // Whole, long and random chunks, and chunks just over the 8 bytes
            // a wide load takes, where blocks keep starting with bits of the
            // chunk before.
            const std::vector<uint64_t> chunks =
                run % 4 == 0   ? std::vector<uint64_t>{bytes.size()}
                : run % 4 == 1 ? std::vector<uint64_t>{300, 997, 4096}
                : run % 4 == 2 ? std::vector<uint64_t>{1 + random() % 600, 1 + random() % 50}
                               : std::vector<uint64_t>{9 + random() % 4, 9 + random() % 8};
            quendix_test::ChunkedStreambuffer fastSource(bytes, chunks);
            quendix_test::ChunkedStreambuffer stepSource(bytes, chunks);
            BitStreamReader fastReader(&fastSource, 0, 0, 0, 0);
            BitStreamReader stepReader(&stepSource, 0, 0, 0, 0);
            const int32_t* dequant = chroma ? decoder->dequantC : decoder->dequantY;
            const HuffLutEntry* lutDc = chroma ? decoder->lutDcC.data() : decoder->lutDcY.data();
            const HuffLutEntry* lutAc = chroma ? decoder->lutAcC.data() : decoder->lutAcY.data();
            int32_t fastPredictor = 0;
            int32_t stepPredictor = 0;
            for (int block = 0;; ++block) {
                const auto decode = [&](bool fast, BitStreamReader& reader,
                                        const IStreambuffer& source, int32_t& predictor) {
                    ReaderState s{};
                    alignas(32) int16_t c[64];
                    s.ok = fast ? decoder->DecodeBlock(reader, c, predictor, dequant, lutDc, lutAc)
                                : decoder->DecodeBlockStepwise(reader, c, predictor, dequant, lutDc,
                                                               lutAc);
                    std::copy(c, c + 64, s.coefficients.begin());
                    s.predictor = predictor;
                    s.bitBuffer = reader.bitBuffer;
                    s.bitCount = reader.bitCount;
                    s.reserve = reader.reserve;
                    s.reserveBits = reader.reserveBits;
                    s.position = source.position;
                    return s;
                };
                ReaderState step;
                try {
                    step = decode(false, stepReader, stepSource, stepPredictor);
                } catch (const ImageDecoderException&) {
                    EXPECT_THROW(decode(true, fastReader, fastSource, fastPredictor),
                                 ImageDecoderException);
                    break;
                }
                const ReaderState fast = decode(true, fastReader, fastSource, fastPredictor);
                ASSERT_TRUE(fast == step) << "run " << run << " block " << block;
            }
        }
    }
}

// A handed-off macroblock's reader starts with words copied from another
// reader, its byte source with the bytes after them. DecodeBlock leaves it
// exactly as the stepwise path does from such a start too, for short blocks
// that end inside the copied words included.
TEST_F(IctBlockDecodingTest, InChunkDecodingFromCopiedReaderWords) {
    std::mt19937 random(91);
    Use(IdentityOrder(), 9);
    for (int run = 0; run < 400; ++run) {
        const bool chroma = run % 2 == 1;
        const std::vector<uint8_t> bytes = MixedBlockStream(random, chroma, 6);
        // The first bits go into the words, as a hand-off leaves them: up to
        // 16 look-ahead bits and fewer than 8 reserve bits.
        const uint32_t bitCount = random() % 17;
        const uint32_t reserveBits = random() % 8;
        const uint32_t heldBytes = (bitCount + reserveBits + 7) / 8;
        std::vector<uint8_t> padded = bytes;
        padded.resize(bytes.size() + 16, 0);
        uint64_t head = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            head = (head << 8) | padded[i];
        }
        // bitCount + reserveBits bits from the start, then the source from
        // byte heldBytes on: the bits in between are dropped, as if the
        // reader had consumed them.
        const uint32_t held = bitCount + reserveBits;
        const uint64_t heldValue = held != 0 ? (head >> (32 - held)) : 0;
        const uint32_t bitBuffer = static_cast<uint32_t>(heldValue >> reserveBits);
        const uint32_t reserve = static_cast<uint32_t>(heldValue & ((1u << reserveBits) - 1));
        const std::vector<uint8_t> rest(padded.begin() + heldBytes, padded.end());
        StreambufferArray fastSource(nullptr, rest.data(), rest.size());
        StreambufferArray stepSource(nullptr, rest.data(), rest.size());
        BitStreamReader fast(&fastSource, bitBuffer, bitCount, reserve, reserveBits);
        BitStreamReader step(&stepSource, bitBuffer, bitCount, reserve, reserveBits);
        const int32_t* dequant = chroma ? decoder->dequantC : decoder->dequantY;
        const HuffLutEntry* lutDc = chroma ? decoder->lutDcC.data() : decoder->lutDcY.data();
        const HuffLutEntry* lutAc = chroma ? decoder->lutAcC.data() : decoder->lutAcY.data();
        int32_t fastPredictor = 0, stepPredictor = 0;
        alignas(32) int16_t a[64], b[64];
        for (int block = 0; block < 3; ++block) {
            bool stepOk;
            try {
                stepOk =
                    decoder->DecodeBlockStepwise(step, b, stepPredictor, dequant, lutDc, lutAc);
            } catch (const ImageDecoderException&) {
                break;
            }
            const bool fastOk = decoder->DecodeBlock(fast, a, fastPredictor, dequant, lutDc, lutAc);
            ASSERT_EQ(fastOk, stepOk) << run;
            if (stepOk) {
                ASSERT_TRUE(std::equal(a, a + 64, b)) << run;
            }
            ASSERT_EQ(fastPredictor, stepPredictor) << run;
            ASSERT_EQ(fast.bitBuffer, step.bitBuffer) << run << " block " << block;
            ASSERT_EQ(fast.bitCount, step.bitCount) << run << " block " << block;
            ASSERT_EQ(fast.reserve, step.reserve) << run << " block " << block;
            ASSERT_EQ(fast.reserveBits, step.reserveBits) << run << " block " << block;
            ASSERT_EQ(fastSource.position, stepSource.position) << run << " block " << block;
            if (!stepOk) {
                break;
            }
        }
    }
}
