/*
 * Checks the ICT decoder's constant tables and what it derives from them: Huffman codes, 16-bit
 * lookup windows, zigzag order, scan positions and dequantization multipliers. The Huffman tests
 * loop over kTables, whose member pointers pick the same lookup table out of the shared set or a
 * freshly built one. Other tests make decoders through MakeDecoder with an identity or an
 * interleaved coefficient order and compare the two. Multiplier tests must call SetQualityIndex
 * before they read dequantY or dequantC, since nothing is built at construction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quendix2/ict_code_tables.h"
#include "quendix2/image_decoder_ict.h"
#include "tests/support/fixed_order_inverse_ict.h"
#include "tests/support/ict_table_decoder.h"
#include "tests/support/threads_at_once.h"

using namespace Velmora::quendix;
using quendix_test::FixedOrderInverseIct;
using quendix_test::IdentityOrder;
using quendix_test::InterleavedOrder;

namespace {

// One row per Huffman table, tying the symbol-indexed code list to the lookup table built from it.
// The codes pointer refers to storage the row doesn't own, and count is the only bound on it.
struct CodeTable {
    const char* name;
    const HuffCode* codes;
    size_t count;
    // A pointer to member rather than to a vector, so the same row can select its table from the
    // shared set, a fresh build or a rebuilt one.
    std::vector<HuffLutEntry> ImageDecoderIct::HuffmanTables::*lut;
    // Counts only symbols with a nonzero code length, so it can be smaller than count, which
    // includes the unused symbols.
    size_t codeWords;
    // The windows that begin with a pattern no code covers.
    uint32_t firstUncovered;
};

// firstUncovered follows from the highest code. For luma DC that is 1111111110, ten bits, which
// covers windows 0xFF80 to 0xFFBF, so 0xFFC0 is the first without a code. The 16-bit AC code
// 1111111111111110 covers 0xFFFE alone and leaves just 0xFFFF.
const CodeTable kTables[] = {
    {"luma DC", codesDcY.data(), codesDcY.size(), &ImageDecoderIct::HuffmanTables::lutDcY, 13,
     0xFFC0},
    {"luma AC", codesAcY.data(), codesAcY.size(), &ImageDecoderIct::HuffmanTables::lutAcY, 162,
     0xFFFF},
    {"chroma DC", codesDcC.data(), codesDcC.size(), &ImageDecoderIct::HuffmanTables::lutDcC, 12,
     0xFFE0},
    {"chroma AC", codesAcC.data(), codesAcC.size(), &ImageDecoderIct::HuffmanTables::lutAcC, 162,
     0xFFFF},
};

// The order maps a natural coefficient index (8 * row + column) to the position where the
// transform wants it, so it decides the layout of scanPos and the dequant tables.
std::unique_ptr<ImageDecoderIct> MakeDecoder(const std::array<uint8_t, 64>& order) {
    return quendix_test::MakeIctTableDecoder(std::make_shared<FixedOrderInverseIct>(order));
}

// Writes the code from its highest bit down and keeps leading zeros, so code 2 of length 3 gives
// "010". Testing i before decrementing it lets the unsigned counter stop at zero; length 0 gives
// no characters.
std::string Bits(uint32_t code, uint32_t length) {
    std::string s;
    for (uint32_t i = length; i-- > 0;) {
        s += ((code >> i) & 1) ? '1' : '0';
    }
    return s;
}

}  // namespace

TEST(IctCodeTablesTest, TablesHoldPrefixFreeCodesOfTheirSizes) {
    for (const CodeTable& table : kTables) {
        SCOPED_TRACE(table.name);
        std::vector<std::pair<uint32_t, uint32_t>> words;  // (code, length)
        for (size_t s = 0; s < table.count; ++s) {
            const HuffCode& c = table.codes[s];
            // Length 0 marks a symbol without a code. Such entries must also hold code 0, and they
            // stay out of the prefix comparison, where a zero-length word would count as a prefix
            // of everything.
            if (c.length == 0) {
                EXPECT_EQ(c.code, 0u) << "symbol " << s;
                continue;
            }
            ASSERT_LE(c.length, 16u) << "symbol " << s;
            // A code must fit in its own length. EveryWindowMatchesBitByBitDecoding uses the code
            // as an index into a vector of 1 << length elements and relies on this.
            EXPECT_LT(uint32_t{c.code}, 1u << c.length) << "symbol " << s;
            words.emplace_back(c.code, c.length);
        }
        EXPECT_EQ(words.size(), table.codeWords);
        for (size_t a = 0; a < words.size(); ++a) {
            for (size_t b = 0; b < words.size(); ++b) {
                // Only a word at least as long as a can have a as its prefix, and skipping the
                // rest keeps the shift below from going negative. Words of equal length are still
                // compared, with a shift of 0, so a duplicate code fails too.
                if (a == b || words[a].second > words[b].second) {
                    continue;
                }
                // Cuts b down to the length of a. For a = 00 and b = 010, b becomes 01, which
                // differs from 00, so the pair passes.
                const uint32_t prefixOfB = words[b].first >> (words[b].second - words[a].second);
                EXPECT_NE(prefixOfB, words[a].first)
                    << Bits(words[a].first, words[a].second) << " is a prefix of "
                    << Bits(words[b].first, words[b].second);
            }
        }
    }
}

// Pins single codes by symbol, so that two codes swapped between symbols are noticed; the prefix
// test above would accept that. For AC the symbol holds the run in its high four bits and the size
// in its low four: 0xF0 is run 15, size 0.
TEST(IctCodeTablesTest, KnownCodeWords) {
    struct Case {
        const char* table;
        const HuffCode* codes;
        uint32_t symbol;
        const char* bits;
    };
    const Case cases[] = {
        {"luma DC", codesDcY.data(), 0, "00"},
        {"luma DC", codesDcY.data(), 1, "010"},
        {"luma DC", codesDcY.data(), 6, "1110"},
        {"luma DC", codesDcY.data(), 11, "111111110"},
        {"luma DC", codesDcY.data(), 12, "1111111110"},
        {"chroma DC", codesDcC.data(), 0, "00"},
        {"chroma DC", codesDcC.data(), 2, "10"},
        {"chroma DC", codesDcC.data(), 3, "110"},
        {"chroma DC", codesDcC.data(), 11, "11111111110"},
        {"luma AC", codesAcY.data(), 0x00, "1010"},
        {"luma AC", codesAcY.data(), 0x01, "00"},
        {"luma AC", codesAcY.data(), 0x03, "100"},
        {"luma AC", codesAcY.data(), 0x11, "1100"},
        {"luma AC", codesAcY.data(), 0x05, "11010"},
        {"luma AC", codesAcY.data(), 0x06, "1111000"},
        {"luma AC", codesAcY.data(), 0x61, "1111011"},
        {"luma AC", codesAcY.data(), 0x08, "1111110110"},
        {"luma AC", codesAcY.data(), 0xF0, "11111111001"},
        {"luma AC", codesAcY.data(), 0x09, "1111111110000010"},
        {"luma AC", codesAcY.data(), 0xFA, "1111111111111110"},
        {"chroma AC", codesAcC.data(), 0x00, "00"},
        {"chroma AC", codesAcC.data(), 0x01, "01"},
        {"chroma AC", codesAcC.data(), 0x02, "100"},
        {"chroma AC", codesAcC.data(), 0x04, "11000"},
        {"chroma AC", codesAcC.data(), 0x08, "111110100"},
        {"chroma AC", codesAcC.data(), 0xF0, "1111111010"},
        {"chroma AC", codesAcC.data(), 0x0A, "111111110100"},
        {"chroma AC", codesAcC.data(), 0xFA, "1111111111111110"},
    };
    for (const Case& c : cases) {
        const HuffCode& code = c.codes[c.symbol];
        // Comparing bit strings checks value and length together: 00 and 0 are the same number but
        // different codes.
        EXPECT_EQ(Bits(code.code, code.length), c.bits) << c.table << " symbol " << c.symbol;
    }
}

// Every window of every lookup table against a decoder that reads the window
// bit by bit until the bits read form a code of the table. A window that no
// code begins takes the highest code below it.
TEST(IctCodeTablesTest, EveryWindowMatchesBitByBitDecoding) {
    for (const CodeTable& table : kTables) {
        SCOPED_TRACE(table.name);
        const std::vector<HuffLutEntry>& lut = ImageDecoderIct::SharedHuffmanTables().*table.lut;
        // Must stop the test on a mismatch, because the loop below indexes lut with windows up to
        // 65535.
        ASSERT_EQ(lut.size(), 65536u);

        // symbolOf[L][prefix] = the symbol whose L-bit code is prefix, or -1.
        std::vector<std::vector<int>> symbolOf(17);
        // Indexed directly by code length, 1 to 16, which is why there are 17 vectors and the one
        // at 0 stays empty.
        for (uint32_t length = 1; length <= 16; ++length) {
            symbolOf[length].assign(size_t{1} << length, -1);
        }
        for (size_t s = 0; s < table.count; ++s) {
            if (table.codes[s].length != 0) {
                symbolOf[table.codes[s].length][table.codes[s].code] = static_cast<int>(s);
            }
        }

        // One past the last window, so a table that covers every window can't be mistaken for one
        // whose first gap is 0xFFFF.
        uint32_t firstUncovered = 0x10000;
        int failures = 0;
        // Stops after ten mismatches to keep a broken table from flooding the log. The scan may
        // then end before it reaches the first gap, so the firstUncovered check at the end can
        // fail as a consequence.
        for (uint32_t w = 0; w < 65536 && failures < 10; ++w) {
            int symbol = -1;
            uint32_t length = 0;
            // Tries lengths from short to long and ends at the first match. The codes are
            // prefix-free, so no longer code could match the same window, and length is left at
            // the number of bits used.
            for (uint32_t bitsRead = 1; bitsRead <= 16 && symbol < 0; ++bitsRead) {
                symbol = symbolOf[bitsRead][w >> (16 - bitsRead)];
                length = bitsRead;
            }
            // No code begins this window: take the code with the highest left-aligned start not
            // above it. For luma DC window 0xFFC0 that is symbol 12, starting at 0xFF80, so length
            // becomes 10 and 6 bits are spare.
            if (symbol < 0) {
                firstUncovered = std::min(firstUncovered, w);
                uint32_t best = 0;
                for (size_t s = 0; s < table.count; ++s) {
                    const HuffCode& c = table.codes[s];
                    const uint32_t start = uint32_t{c.code} << (16 - c.length);
                    // Unused symbols must be excluded here because their start of 0 would pass the
                    // other two tests. Using >= lets a code made of zeros, which also starts at 0,
                    // win against the initial best.
                    if (c.length != 0 && start <= w && start >= best) {
                        best = start;
                        symbol = static_cast<int>(s);
                        length = c.length;
                    }
                }
            }
            const HuffLutEntry& e = lut[w];
            const uint32_t spareBits = 16 - length;
            // The bits after the code are the spare ones, and spareValue must return them from the
            // window. Luma DC window 0xFFFF has 6 spare bits, worth 63; a 16-bit code leaves none,
            // so the mask and the value are 0.
            if (e.size() != uint32_t(symbol & 15) || e.run() != uint32_t(symbol >> 4) ||
                e.spareBits() != spareBits || e.spareValue(w) != (w & ((1u << spareBits) - 1))) {
                ADD_FAILURE() << "window " << std::hex << w << ": entry (" << e.run() << ", "
                              << e.size() << ", " << std::dec << e.spareBits() << ", "
                              << e.spareValue(w) << "), expected symbol " << std::hex << symbol
                              << std::dec << " of " << length << " bits";
                ++failures;
            }
        }
        EXPECT_EQ(firstUncovered, table.firstUncovered);
    }
}

// Spells out by hand windows at the borders between codes and past the last one. 0xFF7F is
// 111111110 followed by seven 1 bits, hence category 11 with 7 spare bits worth 0x7F; one window
// higher, 0xFF80, already belongs to symbol 12.
TEST(IctCodeTablesTest, LookupEdgeEntries) {
    struct Case {
        const char* what;
        std::vector<HuffLutEntry> ImageDecoderIct::HuffmanTables::*lut;
        uint32_t window;
        uint8_t run, size, spareBits;
        uint16_t spareValue;
    };
    const Case cases[] = {
        {"luma DC 00: category 0", &ImageDecoderIct::HuffmanTables::lutDcY, 0x0000, 0, 0, 14, 0},
        {"luma DC 1111111110: symbol 12", &ImageDecoderIct::HuffmanTables::lutDcY, 0xFF80, 0, 12, 6,
         0},
        {"luma DC ten 1 bits: symbol 12", &ImageDecoderIct::HuffmanTables::lutDcY, 0xFFC0, 0, 12, 6,
         0},
        {"luma DC all ones: symbol 12", &ImageDecoderIct::HuffmanTables::lutDcY, 0xFFFF, 0, 12, 6,
         63},
        {"luma DC 111111110: category 11", &ImageDecoderIct::HuffmanTables::lutDcY, 0xFF7F, 0, 11,
         7, 0x7F},
        {"chroma DC eleven 1 bits", &ImageDecoderIct::HuffmanTables::lutDcC, 0xFFE0, 0, 11, 5, 0},
        {"chroma DC all ones", &ImageDecoderIct::HuffmanTables::lutDcC, 0xFFFF, 0, 11, 5, 31},
        {"chroma DC 11111111110", &ImageDecoderIct::HuffmanTables::lutDcC, 0xFFC0, 0, 11, 5, 0},
        {"luma AC 00: 0x01", &ImageDecoderIct::HuffmanTables::lutAcY, 0x0000, 0, 1, 14, 0},
        {"luma AC 1010: EOB", &ImageDecoderIct::HuffmanTables::lutAcY, 0xA000, 0, 0, 12, 0},
        {"luma AC all ones", &ImageDecoderIct::HuffmanTables::lutAcY, 0xFFFF, 15, 10, 0, 0},
        {"chroma AC 00: EOB", &ImageDecoderIct::HuffmanTables::lutAcC, 0x0000, 0, 0, 14, 0},
        {"chroma AC all ones", &ImageDecoderIct::HuffmanTables::lutAcC, 0xFFFF, 15, 10, 0, 0},
    };
    for (const Case& c : cases) {
        const HuffLutEntry& e = (ImageDecoderIct::SharedHuffmanTables().*c.lut)[c.window];
        EXPECT_EQ(e.run(), c.run) << c.what;
        EXPECT_EQ(e.size(), c.size) << c.what;
        EXPECT_EQ(e.spareBits(), c.spareBits) << c.what;
        EXPECT_EQ(e.spareValue(c.window), c.spareValue) << c.what;
    }
}

namespace {

bool SameEntries(const std::vector<HuffLutEntry>& a, const std::vector<HuffLutEntry>& b) {
    // The sizes are compared first because this form of std::equal reads as many elements from b
    // as a has, and would run past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](const HuffLutEntry& x, const HuffLutEntry& y) {
                                                  return x.symbol == y.symbol &&
                                                         x.codeLength == y.codeLength;
                                              });
}

// Whether decoders' tables are the one shared set and that set is what a
// fresh build gives.
bool ShareOneFreshlyBuiltSet(const std::vector<const ImageDecoderIct*>& decoders) {
    ImageDecoderIct::HuffmanTables fresh;
    ImageDecoderIct::BuildHuffmanTables(fresh);
    const ImageDecoderIct::HuffmanTables& shared = ImageDecoderIct::SharedHuffmanTables();
    // Contents are compared here against a fresh build, and addresses below. Both are needed:
    // decoders could agree on one shared set that is incomplete or wrong.
    for (const CodeTable& table : kTables) {
        if (!SameEntries(shared.*table.lut, fresh.*table.lut)) {
            return false;
        }
    }
    for (const ImageDecoderIct* decoder : decoders) {
        // Compares addresses, not entries, so a decoder holding its own identical copy counts as a
        // failure.
        if (&decoder->lutDcY != &shared.lutDcY || &decoder->lutAcY != &shared.lutAcY ||
            &decoder->lutDcC != &shared.lutDcC || &decoder->lutAcC != &shared.lutAcC) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Every decoder reads the process's one set of tables, whatever its
// transform, and a rebuild into other tables gives the same entries, also
// over tables that held something else.
TEST(IctCodeTablesTest, DecodersShareOneSetOfTables) {
    const auto plain = MakeDecoder(IdentityOrder());
    const auto vector = MakeDecoder(InterleavedOrder());
    EXPECT_TRUE(ShareOneFreshlyBuiltSet({plain.get(), vector.get()}));

    ImageDecoderIct::HuffmanTables rebuilt;
    // Starts from a table of the wrong size with other entries. A build that only appended, or
    // only filled empty tables, would fail the size or entry comparison below.
    rebuilt.lutDcY.assign(5, HuffLutEntry{1, 2});
    ImageDecoderIct::BuildHuffmanTables(rebuilt);
    for (const CodeTable& table : kTables) {
        EXPECT_TRUE(
            SameEntries(rebuilt.*table.lut, ImageDecoderIct::SharedHuffmanTables().*table.lut))
            << table.name;
    }
}

namespace {

// Runs in a fresh process (a death test re-executes the program), where no
// table is built yet: decoders are made on several threads at the same
// moment, and all of them read one complete set.
void MakeDecodersOnSeveralThreadsAtOnce() {
    constexpr unsigned kThreads = 8;
    // Sized before the threads start, so thread t writes only slot t and the vector never
    // reallocates under the others.
    std::vector<std::unique_ptr<ImageDecoderIct>> decoders(kThreads);
    quendix_test::RunOnThreadsAtOnce(kThreads, [&](unsigned t) {
        decoders[t] = MakeDecoder(t % 2 ? InterleavedOrder() : IdentityOrder());
    });
    std::vector<const ImageDecoderIct*> made;
    for (const auto& decoder : decoders) {
        made.push_back(decoder.get());
    }
    // The result has to leave the child process as an exit code, 0 for success, which EXPECT_EXIT
    // checks in the parent. std::exit doesn't return, so the local decoders are not destroyed.
    std::exit(ShareOneFreshlyBuiltSet(made) ? 0 : 1);
}

}  // namespace

TEST(IctCodeTablesSetUpTest, DecodersMadeOnSeveralThreadsAtOnceShareOneSet) {
    // Must be set before EXPECT_EXIT. The "fast" style can fork the running process, and the child
    // would then inherit tables that earlier tests had already built, leaving nothing for the
    // threads to race on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeDecodersOnSeveralThreadsAtOnce(), ::testing::ExitedWithCode(0), "");
}

// Derives the order from its rule instead of copying the table. The first three diagonals give
// (0,0), then (0,1), (1,0), then (2,0), (1,1), (0,2), which is 0, 1, 8, 16, 9, 2.
TEST(IctCodeTablesTest, ZigzagOrderWalksTheAntiDiagonals) {
    std::vector<uint8_t> expected;
    for (int d = 0; d <= 14; ++d) {
        // Even diagonals run up from the lowest row, odd ones down from row 0.
        for (int i = 0; i <= d; ++i) {
            const int row = (d % 2 == 0) ? d - i : i;
            const int col = d - row;
            // Diagonals beyond 7 are partly outside the 8x8 block. On d = 14 only (7,7) remains,
            // index 63.
            if (row < 8 && col < 8) {
                expected.push_back(static_cast<uint8_t>(8 * row + col));
            }
        }
    }
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(zigzagOrder, zigzagOrder + 64), expected);
}

TEST(IctCodeTablesTest, ScanPositionsFollowTheTransformOrder) {
    const auto plain = MakeDecoder(IdentityOrder());
    EXPECT_EQ(std::vector<uint8_t>(plain->scanPos, plain->scanPos + 64),
              std::vector<uint8_t>(zigzagOrder, zigzagOrder + 64));

    const auto order = InterleavedOrder();
    const auto vector = MakeDecoder(order);
    std::set<uint8_t> positions;
    for (int k = 0; k < 64; ++k) {
        // Two mappings are chained: scan index k to natural index through zigzagOrder, then
        // natural index to the transform's position through its order.
        EXPECT_EQ(vector->scanPos[k], order[zigzagOrder[k]]) << "k = " << k;
        positions.insert(vector->scanPos[k]);
    }
    // 64 distinct values mean that no two scan indices write to the same coefficient position.
    EXPECT_EQ(positions.size(), 64u);
    EXPECT_EQ(vector->scanPos[0], 0);
    // k = 1 is (row 0, column 1), which the interleaved order keeps at 4;
    // k = 2 is (row 1, column 0), at 8.
    EXPECT_EQ(vector->scanPos[1], 4);
    EXPECT_EQ(vector->scanPos[2], 8);
}

// The first case works out as r = 8192 / (16 * 0.5) = 1024 and 8192 / 1024 * 65536 * 0.125 =
// 65536; the shift of 1 in the second doubles that. The others sit exactly on a rounding border or
// on the special value of r.
TEST(IctCodeTablesTest, DequantFactorRounding) {
    struct Case {
        const char* what;
        uint32_t q;
        double factor;
        uint8_t shift, bits;
        double scale;
        int32_t expected;
    };
    const Case cases[] = {
        {"luma DC, index 11", 16, 0.5, 0, 16, 0.125, 65536},
        {"luma DC, index 7 (shift 1)", 16, 0.5, 1, 16, 0.125, 131072},
        // 8192 / 16384 = 0.5 rounds away from zero to 1, not to 0.
        {"r half rounds up", 16384, 1.0, 0, 0, 1.0, 8192},
        // r = 8192 becomes 8191: 8192 / 8191 * 65536 = 65544.0008.
        {"r 8192 becomes 8191", 1, 1.0, 0, 16, 1.0, 65544},
        // 8192 * 2.5 / 8192 = 2.5 exactly, which rounds to 3.
        {"result half rounds up", 16384, 1.0, 0, 0, 2.5 / 8192, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageDecoderIct::DequantFactor(c.q, c.factor, c.shift, c.bits, c.scale),
                  c.expected)
            << c.what;
    }
}

// Entry 0 is the DC multiplier. The luma values for indices 7 and 11 are the same 131072 and 65536
// that DequantFactorRounding expects from the bare formula. One decoder steps through the cases,
// so each call must replace the tables of the one before.
TEST(IctCodeTablesTest, QuotedMultipliers) {
    struct Case {
        uint8_t index;
        bool chroma;
        int32_t dc;
    };
    const Case cases[] = {
        {0, false, 737460}, {7, false, 131072}, {11, false, 65536},
        {15, false, 19663}, {0, true, 780335},
    };
    const auto decoder = MakeDecoder(IdentityOrder());
    for (const Case& c : cases) {
        decoder->SetQualityIndex(c.index);
        EXPECT_EQ((c.chroma ? decoder->dequantC : decoder->dequantY)[0], c.dc)
            << "index " << int{c.index} << (c.chroma ? " chroma" : " luma");
    }
}

TEST(IctCodeTablesTest, MultiplierRangeOverAllIndices) {
    const auto decoder = MakeDecoder(IdentityOrder());
    int32_t smallest = INT32_MAX;
    // Starting at 0 works because the multipliers are positive, which the expected minimum of 267
    // confirms.
    int32_t largest = 0;
    std::set<std::string> smallestAt, largestAt;
    for (uint8_t index = 0; index < 16; ++index) {
        decoder->SetQualityIndex(index);
        for (int chroma = 0; chroma < 2; ++chroma) {
            const int32_t* table = chroma ? decoder->dequantC : decoder->dequantY;
            for (int n = 0; n < 64; ++n) {
                // The identity order makes n the natural index, so n / 8 and n % 8 are really the
                // row and column.
                const std::string where = std::string(chroma ? "chroma" : "luma") + " index " +
                                          std::to_string(index) + " (" + std::to_string(n / 8) +
                                          ", " + std::to_string(n % 8) + ")";
                if (table[n] < smallest) {
                    smallest = table[n];
                    smallestAt.clear();
                }
                // Has to follow the strict comparison: a new minimum first clears the old places,
                // then this adds its own place, and later ties join it. The maximum below works
                // the same way.
                if (table[n] == smallest) {
                    smallestAt.insert(where);
                }
                if (table[n] > largest) {
                    largest = table[n];
                    largestAt.clear();
                }
                if (table[n] == largest) {
                    largestAt.insert(where);
                }
            }
        }
    }
    EXPECT_EQ(smallest, 267);
    EXPECT_EQ(largest, 4793489);
    EXPECT_EQ(smallestAt, (std::set<std::string>{"luma index 15 (1, 1)"}));
    EXPECT_EQ(largestAt, (std::set<std::string>{"chroma index 0 (0, 4)", "chroma index 0 (4, 0)",
                                                "chroma index 0 (4, 4)"}));
}

// With the vector transforms' order the multiplier of natural index n sits
// at that order's position for n.
TEST(IctCodeTablesTest, MultipliersSitAtTheTransformPositions) {
    const auto order = InterleavedOrder();
    const auto plain = MakeDecoder(IdentityOrder());
    const auto vector = MakeDecoder(order);
    for (uint8_t index = 0; index < 16; ++index) {
        plain->SetQualityIndex(index);
        vector->SetQualityIndex(index);
        for (int n = 0; n < 64; ++n) {
            // The identity decoder serves as the reference, since its entry n belongs to natural
            // index n. Both must be at the same quality index for the comparison to mean anything.
            ASSERT_EQ(vector->dequantY[order[n]], plain->dequantY[n])
                << "index " << int{index} << " n " << n;
            ASSERT_EQ(vector->dequantC[order[n]], plain->dequantC[n])
                << "index " << int{index} << " n " << n;
        }
    }
    // Row 0 column 1 (luma, index 15) lies at position 4, column 2 at 1.
    EXPECT_EQ(vector->dequantY[4], plain->dequantY[1]);
    EXPECT_EQ(vector->dequantY[1], plain->dequantY[2]);
    // Shows that columns 1 and 2 have different multipliers at index 15, where the loop left both
    // decoders. Were they equal, the line above would also pass with an unpermuted table.
    EXPECT_NE(vector->dequantY[1], plain->dequantY[1]);
}

TEST(IctCodeTablesTest, RepeatedQualityIndexDoesNotRebuild) {
    // The test keeps its own reference to the transform so that it can read the request counter,
    // which serves as the count of table builds.
    const auto transform = std::make_shared<FixedOrderInverseIct>(IdentityOrder());
    const auto owner = quendix_test::MakeIctTableDecoder(transform);
    ImageDecoderIct& decoder = *owner;
    // SetQualityIndex stores only values from 0 to 15, so 0xFF can't equal a requested index and
    // the first call builds whichever index it gets.
    EXPECT_EQ(decoder.qualityIndex, 0xFF);
    EXPECT_EQ(transform->scaleFactorRequests, 0) << "built at construction";

    struct Step {
        uint8_t index;
        // The running total after the step, not the builds of that step alone. 0x17 & 15 is 7, the
        // current index, so the total stays at 2; 0x1B & 15 is 11, which brings it to 3.
        int builds;
    };
    const Step steps[] = {
        {11, 1},
        {11, 1},
        {7, 2},
        {7, 2},
        // Only the low 4 bits of the update flags select the step.
        {0x17, 2},
        {0x1B, 3},
        {11, 3},
    };
    for (const Step& s : steps) {
        decoder.SetQualityIndex(s.index);
        EXPECT_EQ(transform->scaleFactorRequests, s.builds) << "after index " << int{s.index};
        EXPECT_EQ(decoder.qualityIndex, s.index & 15);
    }
    // The luma DC multiplier of index 11. Index 7 would leave 131072 here, so this shows that
    // switching back really rebuilt the table.
    EXPECT_EQ(decoder.dequantY[0], 65536);
}
