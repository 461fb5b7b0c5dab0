/*
 * Checks a bit reader whose whole state is four public words: a window of up to 16 bits
 * (bitBuffer, bitCount) and the fewer than 8 bits left over from the last byte taken (reserve,
 * reserveBits). The tests read through sources that serve the bytes whole or in chunks, then
 * compare the values with a slow bit-by-bit model and the words and source position with worked
 * figures. Bits can also be put back into the window, and whole unused bytes into the source. The
 * random tests use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/chunked_streambuffer.h"

using quendix_test::ChunkedStreambuffer;
using Velmora::quendix::BitStreamReader;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::StreambufferArray;

namespace {

// Compared in full with what(), so a change to the wording in the reader must be made here too.
constexpr char kStallOverflow[] =
    "The given arguments to StallStreamBits would overflow the internal buffer!";

// A snapshot of the reader's state, in the order in which the constructor takes the words after
// the source. Comparing two snapshots shows whether a call changed anything.
struct Words {
    uint32_t bitBuffer, bitCount, reserve, reserveBits;
    bool operator==(const Words& other) const {
        return bitBuffer == other.bitBuffer && bitCount == other.bitCount &&
               reserve == other.reserve && reserveBits == other.reserveBits;
    }
};

Words WordsOf(const BitStreamReader& reader) {
    return {reader.bitBuffer, reader.bitCount, reader.reserve, reader.reserveBits};
}

// Lives in the namespace of Words so that the test framework finds it by argument-dependent lookup
// and prints the four numbers when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Words& words) {
    return out << "{" << words.bitBuffer << ", " << words.bitCount << ", " << words.reserve << ", "
               << words.reserveBits << "}";
}

// The bits of bytes, most significant first, followed by zero bits: what a
// reader must return, written without any of the reader's machinery.
class ReferenceBits {
public:
    explicit ReferenceBits(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    // Does not advance the position, and loses no bits for n up to 32. With the byte A5 (10100101)
    // and position 3, Peek(5) collects bits 3 to 7, 00101, and returns 5; Peek(8) would append
    // three zeros and return 0x28.
    uint32_t Peek(uint32_t n) const {
        uint32_t value = 0;
        for (uint64_t bit = position; bit < position + n; ++bit) {
            const uint64_t byte = bit / 8;
            const uint32_t b = byte < bytes.size() ? (bytes[byte] >> (7 - bit % 8)) & 1 : 0;
            value = (value << 1) | b;
        }
        return value;
    }
    void Skip(uint32_t n) { position += n; }
    uint64_t Position() const { return position; }

private:
    // A reference, not a copy: the vector must outlive this object.
    const std::vector<uint8_t>& bytes;
    uint64_t position = 0;
};

// The same count and seed give the same bytes on every run, since the standard fixes the output of
// mt19937.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    // Runs of the extreme values, where a stuffing or marker rule would show.
    for (size_t i = 0; i + 4 < count; i += 61) {
        // The loop condition keeps i + 2 inside the vector, and being written as a sum it cannot
        // wrap around for a small count. With 97 bytes the runs start at 0 and 61.
        bytes[i] = bytes[i + 1] = 0xFF;
        bytes[i + 2] = 0x00;
    }
    return bytes;
}

}  // namespace

TEST(BitStreamReaderTest, ReadsMostSignificantBitFirstWithNoStuffing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Parallel lists: values[i] is what the read of widths[i] bits must return, and the reads
        // follow one another on one reader.
        std::vector<uint32_t> widths;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {"A5 as 3 + 5 bits", {0xA5}, {3, 5}, {0x5, 0x05}},
        {"FF 00 as bytes", {0xFF, 0x00}, {8, 8}, {0xFF, 0x00}},
        {"FF 00 as one word", {0xFF, 0x00}, {16}, {0xFF00}},
        {"FF FF FF single bits", {0xFF, 0xFF, 0xFF}, {1, 1, 7, 15}, {1, 1, 0x7F, 0x7FFF}},
        {"fields across byte boundaries",
         {0x12, 0x34, 0x56, 0x78, 0x9A},
         {4, 8, 12, 1, 15},
         {0x1, 0x23, 0x456, 0x0, 0x789A}},
        {"zeros appended past the end", {0xA5}, {16, 8}, {0xA500, 0x00}},
        {"empty update", {}, {16}, {0}},
    };
    for (const Case& c : cases) {
        StreambufferArray source(nullptr, c.bytes.data(), c.bytes.size());
        BitStreamReader reader(&source, 0, 0, 0, 0);
        for (size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(reader.Receive(c.widths[i]), c.values[i]) << c.what << ", field " << i;
        }
        // Every case ends within the two zero bytes served past the end; the
        // next bit that needs a byte fails.
        if (source.pastEndCount == 2 && reader.bitCount + reader.reserveBits == 0) {
            EXPECT_THROW(reader.Receive(1), ImageDecoderException) << c.what;
        }
    }
}

TEST(BitStreamReaderTest, EndOfEmptyUpdateFailsWithTheStreamMessage) {
    StreambufferArray source(nullptr, nullptr, 0);
    BitStreamReader reader(&source, 0, 0, 0, 0);
    // Uses up both zero bytes the source grants past its end and leaves no bit held, so even a
    // single further bit needs a third byte.
    EXPECT_EQ(reader.Receive(16), 0u);
    try {
        reader.Receive(1);
        FAIL() << "a third byte past the end was served";
    } catch (const ImageDecoderException& exception) {
        EXPECT_STREQ(exception.what(), "Stream has no more bytes!");
    }
}

TEST(BitStreamReaderTest, TakesWholeBytesOnlyWhenNeeded) {
    // Receive width, then the state words and the bytes taken so far.
    struct Step {
        uint32_t width;
        uint32_t value;
        Words words;
        uint64_t position;
    };
    const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0x0F};
    // The steps run on one reader, so the words expected in one row are the starting state of the
    // next. The rows cannot be reordered or dropped without working out the later ones again.
    const Step steps[] = {
        {3, 0x5, {0, 0, 0x05, 5}, 1},  // 101 | 00101 in reserve
        {5, 0x05, {0, 0, 0, 0}, 1},    // the reserve is enough: no byte taken
        {4, 0x3, {0, 0, 0xC, 4}, 2},   // 0011 | 1100
        // 1100, then 0F, then the first zero byte past the end: 4 of its bits
        // complete the word and 4 stay in reserve.
        {16, 0xC0F0, {0, 0, 0, 4}, 3},
    };
    StreambufferArray source(nullptr, bytes.data(), bytes.size());
    BitStreamReader reader(&source, 0, 0, 0, 0);
    for (const Step& step : steps) {
        EXPECT_EQ(reader.Receive(step.width), step.value) << "width " << step.width;
        EXPECT_EQ(WordsOf(reader), step.words) << "width " << step.width;
        EXPECT_EQ(source.position, step.position) << "width " << step.width;
    }
    EXPECT_EQ(source.pastEndCount, 1u);
}

TEST(BitStreamReaderTest, FillSixteenMakesAFullWindowFromAnyState) {
    const std::vector<uint8_t> bytes = RandomBytes(8, 3);
    // Reading 0 to 16 bits first leaves every possible reserve, from 0 to 7 bits. After 5 bits,
    // for example, 3 remain in reserve.
    for (uint32_t consumed = 0; consumed <= 16; ++consumed) {
        StreambufferArray source(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&source, 0, 0, 0, 0);
        ReferenceBits reference(bytes);
        if (consumed > 0) {
            reader.Receive(consumed);
            reference.Skip(consumed);
        }
        reader.Fill(16);
        EXPECT_EQ(reader.bitCount, 16u);
        EXPECT_LT(reader.reserveBits, 8u);
        EXPECT_EQ(reader.bitBuffer, reference.Peek(16)) << consumed;
        // Never a byte ahead of need.
        EXPECT_EQ(source.position, (consumed + 16 + 7) / 8) << consumed;
    }
}

// The decoders' two ways of reading, mixed at random: Receive of 1 to 16
// bits, and the table lookup that takes 16 bits and stalls back the ones it
// did not use. Every chunking of the source, and a hand-over of the four
// words to a fresh reader midway, must give the reference bits.
TEST(BitStreamReaderTest, AnyChunkingAndAHandOverGiveTheSameBits) {
    const std::vector<uint8_t> bytes = RandomBytes(301, 7);
    // The first list delivers all 301 bytes at once, while the small sizes force refills in the
    // middle of a read. The chunk of 150 ends close to the halfway point, where the hand-over
    // takes place.
    const std::vector<std::vector<uint64_t>> chunkings = {{1000},    {1},      {2},
                                                          {3, 1, 5}, {150, 1}, {7}};
    for (const std::vector<uint64_t>& chunking : chunkings) {
        const std::string label = "first chunk " + std::to_string(chunking[0]);
        ChunkedStreambuffer source(bytes, chunking);
        BitStreamReader reader(&source, 0, 0, 0, 0);
        ReferenceBits reference(bytes);
        // Seeded afresh for each chunking, so that all of them go through the same sequence of
        // reads.
        std::mt19937 random(11);
        bool handedOver = false;
        // More than 32 bits remain at the start of a step and a step asks for at most 16, so no
        // read reaches past the end. The check of endOfData after the loop relies on this.
        while (reference.Position() + 32 < bytes.size() * 8) {
            // Four times the byte count is half of the bits. A step advances by at most 16 bits,
            // so the loop cannot jump over the second half and miss the hand-over.
            if (!handedOver && reference.Position() > bytes.size() * 4) {
                // Hand the words over to a reader of the same source.
                BitStreamReader next(&source, reader.bitBuffer, reader.bitCount, reader.reserve,
                                     reader.reserveBits);
                // Emptying the old reader before the assignment shows that the new one carries the
                // pending bits in its own words.
                reader.Clear();
                reader = next;
                handedOver = true;
            }
            const uint32_t width = 1 + random() % 16;
            if (random() % 3 == 0) {
                const uint32_t value = reader.Receive(16);
                ASSERT_EQ(value, reference.Peek(16)) << label << " at bit " << reference.Position();
                const uint32_t unused = width - 1;  // 0 to 15 bits go back
                // The full 16-bit value is passed, and its low unused bits are the ones that
                // return. A width of 6 puts 5 bits back, so 11 count as consumed; at least one bit
                // is consumed each time, which keeps the loop moving.
                reader.StallStreamBits(value, unused);
                reference.Skip(16 - unused);
            } else {
                ASSERT_EQ(reader.Receive(width), reference.Peek(width))
                    << label << " at bit " << reference.Position();
                reference.Skip(width);
            }
            // The bounds that hold between calls: a window of at most 16 bits and less than one
            // whole byte in reserve.
            ASSERT_LE(reader.bitCount, 16u);
            ASSERT_LT(reader.reserveBits, 8u);
        }
        EXPECT_TRUE(handedOver);
        EXPECT_FALSE(source.endOfData) << label;
    }
}

// Whole bytes are taken only when needed, so the four words and the number
// of bytes taken after each step are the same whether the reader sees a whole
// range or one byte per chunk.
TEST(BitStreamReaderTest, StateWordsDoNotDependOnTheChunking) {
    const std::vector<uint8_t> bytes = RandomBytes(97, 5);
    StreambufferArray whole(nullptr, bytes.data(), bytes.size());
    ChunkedStreambuffer single(bytes, 1);
    BitStreamReader a(&whole, 0, 0, 0, 0);
    BitStreamReader b(&single, 0, 0, 0, 0);
    std::mt19937 random(13);
    uint64_t consumed = 0;
    while (consumed + 32 < bytes.size() * 8) {
        // Both draws are made once per step and shared, so the two readers get identical calls.
        const uint32_t width = 1 + random() % 16;
        switch (random() % 3) {
            case 0:
                // Bits fetched by Fill are only held, not consumed, so the count of consumed bits
                // stays as it is.
                a.Fill(width);
                b.Fill(width);
                break;
            case 1:
                ASSERT_EQ(a.Receive(width), b.Receive(width));
                consumed += width;
                break;
            default: {
                const uint32_t unused = width - 1;
                a.StallStreamBits(a.Receive(16), unused);
                b.StallStreamBits(b.Receive(16), unused);
                consumed += 16 - unused;
            }
        }
        ASSERT_EQ(WordsOf(a), WordsOf(b)) << "at bit " << consumed;
        ASSERT_EQ(whole.position, single.delivered) << "at bit " << consumed;
        // No bit is lost or counted twice: those consumed and those held add up to whole bytes
        // taken. After a first Receive(3) this is (3 + 0 + 5) / 8 = 1.
        ASSERT_EQ(whole.position, (consumed + a.bitCount + a.reserveBits) / 8);
    }
}

TEST(BitStreamReaderTest, StallStreamBitsPutsBitsBackAfterThoseHeld) {
    const std::vector<uint8_t> bytes = {0xA0, 0x00, 0x00};
    StreambufferArray source(nullptr, bytes.data(), bytes.size());
    BitStreamReader reader(&source, 0, 0, 0, 0);
    // Fill takes the whole byte A0, leaving 0000 in reserve. Bits put back must come before that
    // reserve: if they were placed behind it, the seven bits read below would be 1010000, or 0x50.
    reader.Fill(4);  // 1010 held
    // Only the low count bits of the value go back.
    reader.StallStreamBits(0xFFFD, 3);
    EXPECT_EQ(reader.bitCount, 7u);
    EXPECT_EQ(reader.Receive(7), 0x55u);  // 1010 then 101
    // Zero bits put back change nothing.
    reader.StallStreamBits(0xFFFF, 0);
    EXPECT_EQ(reader.bitCount, 0u);
}

TEST(BitStreamReaderTest, StallStreamBitsRefusesToHoldMoreThanSixteenBits) {
    struct Case {
        uint32_t held;
        uint32_t count;
        bool fits;
    };
    // A row fits exactly when held + count, computed without wrapping, is at most 16. The rows lie
    // on both sides of that limit for an empty, a partly filled and a full window.
    const Case cases[] = {
        {0, 16, true},
        {0, 17, false},
        {1, 15, true},
        {1, 16, false},
        {16, 0, true},
        {16, 1, false},
        {9, 7, true},
        {9, 8, false},
        {1, 0xFFFFFFFFu, false},  // the sum would wrap around to 0
        {16, 0xFFFFFFF0u, false},
    };
    const std::vector<uint8_t> bytes = {0x5A, 0xC3, 0x96};
    for (const Case& c : cases) {
        StreambufferArray source(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&source, 0, 0, 0, 0);
        if (c.held > 0) {
            reader.Fill(c.held);
        }
        const Words before = WordsOf(reader);
        const uint64_t position = source.position;
        if (c.fits) {
            reader.StallStreamBits(0xFFFF, c.count);
            EXPECT_EQ(reader.bitCount, c.held + c.count);
            // Held and returned bits add up to 16 in each accepted row, so the buffer must stay
            // below 0x10000, with no stray bit above those counted.
            EXPECT_LT(reader.bitBuffer, 1u << reader.bitCount);
            continue;
        }
        try {
            reader.StallStreamBits(0xFFFF, c.count);
            // Does not leave the test, so the state is still compared below.
            ADD_FAILURE() << c.held << " + " << c.count << " bits accepted";
        } catch (const std::invalid_argument& exception) {
            EXPECT_STREQ(exception.what(), kStallOverflow);
        }
        // A refused call must change nothing: neither the words nor the source position may move.
        EXPECT_EQ(WordsOf(reader), before) << c.held << " + " << c.count;
        EXPECT_EQ(source.position, position);
    }
}

TEST(BitStreamReaderTest, ClearEmptiesTheWordsAndLeavesTheSource) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56};
    StreambufferArray source(nullptr, bytes.data(), bytes.size());
    BitStreamReader reader(&source, 0, 0, 0, 0);
    reader.Receive(5);
    // The 5 bits read and the 16 in the window need three bytes, so Clear has 16 window bits and 3
    // reserve bits to discard.
    reader.Fill(16);
    reader.Clear();
    EXPECT_EQ(WordsOf(reader), (Words{0, 0, 0, 0}));
    EXPECT_EQ(reader.stream, &source);
    EXPECT_EQ(source.position, 3u);
    // Reading carries on from the next byte of the source.
    EXPECT_EQ(reader.Receive(8), 0u);
    EXPECT_EQ(source.pastEndCount, 1u);
}

// The expected drop in position is the number of whole bytes among the window and reserve bits
// together, less the zero bytes served past the end, and never more than the current chunk has
// given. With 13 bits held that is one byte; with 5 it is none.
TEST(BitStreamReaderTest, GiveBackBytesReturnsOnlyWholeUnusedBytesOfTheChunk) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t chunkSize;
        std::function<void(BitStreamReader&)> read;
        // Positions count within the current chunk, not from the start of the data: with chunks of
        // one byte, two bytes taken still give 1.
        uint64_t positionBefore;
        uint64_t positionAfter;
    };
    const uint8_t A = 0xA1, B = 0xB2, C = 0xC3;
    const Case cases[] = {
        {"16 taken, 13 stalled back: B returns",
         {A, B, C},
         3,
         [](BitStreamReader& r) { r.StallStreamBits(r.Receive(16), 13); },
         2,
         1},
        {"16 taken, all stalled back: A and B return",
         {A, B, C},
         3,
         [](BitStreamReader& r) { r.StallStreamBits(r.Receive(16), 16); },
         2,
         0},
        {"a partly consumed byte stays taken",
         {A, B, C},
         3,
         [](BitStreamReader& r) { r.Receive(3); },
         1,
         1},
        {"reserve and look-ahead make one whole byte",
         {A, B, C},
         3,
         [](BitStreamReader& r) {
             r.Receive(4);
             // Four bits come from the reserve and four from B, whose other four become the new
             // reserve. The 12 bits held make one whole byte, so B goes back.
             r.Fill(8);
         },
         2,
         1},
        {"two zero bytes held past the end: nothing returns",
         {A},
         1,
         [](BitStreamReader& r) {
             // After A is consumed, the next 16 bits are both zero bytes from past the end. They
             // were never in the chunk, so moving the position back for them would wrongly return
             // A.
             r.Receive(8);
             r.StallStreamBits(r.Receive(16), 16);
         },
         1,
         1},
        {"one real byte and one zero byte held: the real one returns",
         {A, B},
         2,
         [](BitStreamReader& r) {
             r.Receive(8);
             // B and one zero byte are held, two whole bytes in all. Only B came from the chunk,
             // so the position drops by one.
             r.StallStreamBits(r.Receive(16), 16);
         },
         2,
         1},
        {"bytes held straddle a refill: position stops at 0",
         {A, B, C},
         1,
         [](BitStreamReader& r) { r.StallStreamBits(r.Receive(16), 16); },
         1,
         0},
        {"nothing held", {A, B}, 2, [](BitStreamReader& r) { r.Receive(16); }, 2, 2},
    };
    for (const Case& c : cases) {
        ChunkedStreambuffer source(c.bytes, c.chunkSize);
        BitStreamReader reader(&source, 0, 0, 0, 0);
        c.read(reader);
        EXPECT_EQ(source.position, c.positionBefore) << c.what;
        const Words words = WordsOf(reader);
        const uint64_t filled = source.filled;
        reader.GiveBackBytes();
        EXPECT_EQ(source.position, c.positionAfter) << c.what;
        EXPECT_EQ(source.filled, filled) << c.what;
        // The words keep the bits whose bytes were returned, so these are now both in the reader
        // and ahead in the source. Reading on with the same reader without Clear would deliver
        // them twice.
        EXPECT_EQ(WordsOf(reader), words) << c.what;
    }
}
