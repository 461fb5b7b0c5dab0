#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/quantized_argb_tables.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"
#include "tests/support/recording_logger.h"
#include "tests/support/threads_at_once.h"

using namespace Velmora::quendix;
using quendix_test::RecordingLogger;
using Velmora::quendix::YCbCr4xxToArgb32::YCbCr4xxToArgb32Native;

namespace {

struct Pair {
    uint8_t yBits;
    uint8_t cBits;
};

// Luma widths 2 to 4 go with chroma widths 3 and 4, luma widths 5 and 6 with 4 and 5.
constexpr Pair kPairs[] = {{2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 3},
                           {4, 4}, {5, 4}, {6, 4}, {5, 5}, {6, 5}};

uint32_t Argb(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The sample value that index i of an n-bit luma table stands for.
unsigned LumaValue(unsigned n, unsigned i) {
    // Up to 4 bits the index is scaled to the full range and rounded to nearest: n = 2, i = 2
    // gives 1023 / 6 = 170. Wider indices are only shifted, so n = 5 ends at 31 << 3 = 248, not
    // 255.
    return n <= 4 ? (i * 255 * 2 + ((1u << n) - 1)) / (2 * ((1u << n) - 1)) : i << (8 - n);
}

// The sample value that index i of an n-bit chroma table stands for: a
// two's-complement number s centred on 128.
unsigned ChromaValue(unsigned n, unsigned i) {
    const int half = 1 << (n - 1);
    const int s =
        static_cast<int>(i) >= half ? static_cast<int>(i) - 2 * half : static_cast<int>(i);
    const auto up = [&](int v) { return std::min(255, 128 + 128 * v / (half - 1)); };
    // The most negative number has no positive counterpart. For n = 3, s = -3 gives 256 - 255 = 1,
    // and -4 would be clamped to the same 1 without this case.
    if (s == -half) {
        return 0;
    }
    return static_cast<unsigned>(s >= 0 ? up(s) : 256 - up(-s));
}

class QuantizedArgbTablesTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQuantizedArgbTables(); }
};

TEST_F(QuantizedArgbTablesTest, KnownEntriesOfTable2x3) {
    const uint32_t* table = GetQuantizedArgbTable(2, 3);
    // 24 is Cb index 3 and Cr index 0, so the samples are Y 170, Cb 255 and Cr 128. The next entry
    // swaps the two chroma indices, and 36 sets both to 4, the lowest chroma value.
    EXPECT_EQ(table[(2 << 6) + 24], Argb(170, 127, 255));
    EXPECT_EQ(table[(2 << 6) + 3], Argb(255, 81, 170));
    EXPECT_EQ(table[(1 << 6) + 36], Argb(0, 217, 0));
}

TEST_F(QuantizedArgbTablesTest, GreyEndsOfEveryTable) {
    for (const Pair& p : kPairs) {
        const uint32_t* table = GetQuantizedArgbTable(p.yBits, p.cBits);
        const unsigned top = p.yBits <= 4 ? 255 : p.yBits == 5 ? 248 : 252;
        const unsigned highest = (1u << p.yBits) - 1;
        EXPECT_EQ(table[0], 0xFF000000u) << int(p.yBits) << "/" << int(p.cBits);
        // Chroma indices of 0 stand for the neutral 128, so the pixel is grey at the highest luma
        // value.
        EXPECT_EQ(table[highest << (2 * p.cBits)], Argb(top, top, top))
            << int(p.yBits) << "/" << int(p.cBits);
    }
}

// Every entry of every table is the plain converter's pixel for the sample
// values its indices stand for: the tables are converted as 4:4:4 planes of
// width 16, one pixel per entry.
TEST_F(QuantizedArgbTablesTest, EveryEntryIsThePlainConvertersColour) {
    RecordingLogger logger;
    YCbCr4xxToArgb32Native native(&logger);
    for (const Pair& p : kPairs) {
        const unsigned entries = 1u << (p.yBits + 2 * p.cBits);
        const unsigned cMask = (1u << p.cBits) - 1;
        std::vector<uint8_t> y(entries), cb(entries), cr(entries);
        for (unsigned e = 0; e < entries; ++e) {
            y[e] = static_cast<uint8_t>(LumaValue(p.yBits, e >> (2 * p.cBits)));
            cb[e] = static_cast<uint8_t>(ChromaValue(p.cBits, (e >> p.cBits) & cMask));
            cr[e] = static_cast<uint8_t>(ChromaValue(p.cBits, e & cMask));
        }
        std::vector<uint32_t> expected(entries);
        // One zero byte per 16x16 macroblock, so that all of them are converted. The smallest
        // table, 2/3, has 256 entries and fills exactly one macroblock; the largest, 6/5, has
        // 65536 and makes 4096 rows, which still fits the 16-bit height.
        const std::vector<uint8_t> mask(entries / 256, 0);
        native.Convert444(expected.data(), y.data(), cb.data(), cr.data(), 16,
                          static_cast<uint16_t>(entries / 16), 16, 16, 16, mask.data());
        const uint32_t* table = GetQuantizedArgbTable(p.yBits, p.cBits);
        unsigned mismatches = 0;
        for (unsigned e = 0; e < entries; ++e) {
            mismatches += table[e] != expected[e];
        }
        EXPECT_EQ(mismatches, 0u) << int(p.yBits) << "/" << int(p.cBits);
    }
}

// Whether every draw table holds its table's entries in chroma-major order.
bool DrawTablesAreChromaMajor() {
    for (const Pair& p : kPairs) {
        const uint32_t* table = GetQuantizedArgbTable(p.yBits, p.cBits);
        const uint32_t* drawTable = GetQuantizedDrawTable(p.yBits, p.cBits);
        for (unsigned i = 0; i < (1u << p.yBits); ++i) {
            for (unsigned v = 0; v < (1u << (2 * p.cBits)); ++v) {
                if (drawTable[(v << p.yBits) + i] != table[(i << (2 * p.cBits)) + v]) {
                    return false;
                }
            }
        }
    }
    return true;
}

TEST_F(QuantizedArgbTablesTest, DrawTablesAreChromaMajor) {
    EXPECT_TRUE(DrawTablesAreChromaMajor());
    // (2, 3): luma index 2, chroma value 24 at 24 * 4 + 2.
    EXPECT_EQ(GetQuantizedDrawTable(2, 3)[24 * 4 + 2], Argb(170, 127, 255));
}

TEST_F(QuantizedArgbTablesTest, InvalidPairsAreRejected) {
    const std::string yMessage = "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized";
    const std::string cMessage = "Invalid uiCValueSizeBits given to DrawDataYCbCrQuantized";
    struct Case {
        uint8_t yBits, cBits;
        const std::string& message;
    };
    const Case cases[] = {{5, 3, cMessage}, {2, 5, cMessage},  {4, 5, cMessage}, {6, 6, cMessage},
                          {3, 0, cMessage}, {7, 4, yMessage},  {1, 3, yMessage}, {8, 8, yMessage},
                          {0, 4, yMessage}, {255, 5, yMessage}};
    for (const auto get : {GetQuantizedArgbTable, GetQuantizedDrawTable}) {
        for (const Case& k : cases) {
            try {
                get(k.yBits, k.cBits);
                ADD_FAILURE() << int(k.yBits) << "/" << int(k.cBits) << " was accepted";
            } catch (const ImageDecoderException& e) {
                EXPECT_EQ(e.what(), k.message) << int(k.yBits) << "/" << int(k.cBits);
            }
        }
    }
}

// Runs in a fresh process (a death test re-executes the program), where no
// table is built yet: several threads make renderers (which set up the
// quantized tables) and build the shared tables at the same moment, and
// every table and draw table comes out complete.
void BuildFromSeveralThreadsAtOnce() {
    quendix_test::RunOnThreadsAtOnce(8, [](unsigned t) {
        if (t % 4 == 3) {
            YCbCr4xxToArgb32Native::InitSharedTables();
        } else {
            RecordingLogger logger;
            ImageDecoderRenderer renderer(&logger);
        }
    });
    for (const Pair& p : kPairs) {
        const uint32_t* table = GetQuantizedArgbTable(p.yBits, p.cBits);
        const unsigned entries = 1u << (p.yBits + 2 * p.cBits);
        for (unsigned e = 0; e < entries; ++e) {
            if (table[e] >> 24 != 0xFF) {
                std::exit(1);
            }
        }
    }
    if (!DrawTablesAreChromaMajor()) {
        std::exit(3);
    }
    std::exit(GetQuantizedArgbTable(2, 3)[(1 << 6) + 36] == Argb(0, 217, 0) ? 0 : 2);
}

TEST(QuantizedArgbTablesSetUpTest, SeveralThreadsBuildTheTablesOnce) {
    // A child that is merely forked would inherit tables already built by earlier tests, leaving
    // nothing to race for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(BuildFromSeveralThreadsAtOnce(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
