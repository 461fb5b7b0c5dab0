/*
 * Pins down how a stream buffer hands out bytes, singly through NextByte or in bulk through
 * CopyBytes, and when it calls Read for another chunk. Both walk position towards filled and
 * refill when the chunk is used up. An empty chunk marks the end of data. From there NextByte
 * still gives two zero bytes before it raises, while CopyBytes raises at the first missing byte.
 * The tests read the public fields between calls, so the order of the calls within a test is part
 * of what it checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/recording_logger.h"

using quendix_test::ChunkedStreambuffer;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::IStreambuffer;
using Velmora::quendix::StreambufferArray;

namespace {

constexpr char kNoMoreBytes[] = "Stream has no more bytes!";

// Neighbouring values differ, so a skipped or repeated byte shows up in a comparison. Values wrap
// after 255: Sequence(40, 0xF0) gives 0xF0 to 0xFF, then 0x00 to 0x17.
std::vector<uint8_t> Sequence(size_t count, uint8_t first = 1) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Runs action, which must raise ImageDecoderException, and returns its text.
template <typename Action>
std::string FailureOf(Action&& action) {
    try {
        action();
    } catch (const ImageDecoderException& exception) {
        return exception.what();
    }
    // Matches no expected text, so an action that fails to raise fails the comparison. An
    // exception of another type is not caught here.
    return "no exception";
}

}  // namespace

TEST(StreambufferArrayTest, YieldsItsRangeThenTwoZeroBytesThenFails) {
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x7E};
    StreambufferArray source(nullptr, bytes.data(), bytes.size());
    // The whole range is present from construction, so a refill has nothing to add, and asking for
    // one must not disturb the bytes still waiting.
    EXPECT_EQ(source.Read(), 0u);
    for (uint8_t expected : bytes) {
        EXPECT_EQ(source.NextByte(), expected);
    }
    // Taking the last real byte does not mark the end; only the next request does.
    EXPECT_FALSE(source.endOfData);
    EXPECT_EQ(source.NextByte(), 0);
    EXPECT_TRUE(source.endOfData);
    EXPECT_EQ(source.pastEndCount, 1u);
    EXPECT_EQ(source.NextByte(), 0);
    EXPECT_EQ(source.pastEndCount, 2u);
    EXPECT_EQ(FailureOf([&] { source.NextByte(); }), kNoMoreBytes);
    // The source keeps where the failing request left it, and keeps failing.
    EXPECT_EQ(source.pastEndCount, 2u);
    EXPECT_EQ(source.position, 3u);
    EXPECT_EQ(source.filled, 3u);
    EXPECT_EQ(FailureOf([&] { source.NextByte(); }), kNoMoreBytes);
}

TEST(IStreambufferTest, EmptyUpdateGivesTwoZeroBytesAfterOneRead) {
    ChunkedStreambuffer source({}, 4);
    EXPECT_EQ(source.NextByte(), 0);
    EXPECT_EQ(source.readCalls, 1u);
    EXPECT_TRUE(source.endOfData);
    EXPECT_EQ(source.NextByte(), 0);
    EXPECT_EQ(FailureOf([&] { source.NextByte(); }), kNoMoreBytes);
    EXPECT_EQ(source.readCalls, 1u);  // Read is not called again once the end is seen
    EXPECT_EQ(source.filled, 0u);
    EXPECT_EQ(source.position, 0u);
}

TEST(IStreambufferTest, NextByteRefillsFromTheStartOfEachChunk) {
    const std::vector<uint8_t> bytes = Sequence(10);
    ChunkedStreambuffer source(bytes, std::vector<uint64_t>{3, 1, 4});
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(source.NextByte(), bytes[i]) << "byte " << i;
    }
    // Chunks of 3, 1, 4 and 2 (the last size repeats, cut at the end).
    EXPECT_EQ(source.readCalls, 4u);
    EXPECT_EQ(source.filled, 2u);
    // Position counts within the current chunk, not from the start of the stream, so it ends at 2
    // and not at 10.
    EXPECT_EQ(source.position, 2u);
    EXPECT_EQ(source.NextByte(), 0);
    // The fourth chunk was short, 2 bytes where 4 were allowed, but that did not count as the end.
    // It takes a fifth, empty read to find it.
    EXPECT_EQ(source.readCalls, 5u);
}

TEST(IStreambufferTest, ReadThatRaisesLeavesTheFieldsAsTheyWere) {
    ChunkedStreambuffer source(Sequence(6), 3);
    // The first read delivers 1, 2 and 3, which the three calls below use up, so the fourth call
    // needs the second read.
    source.failingRead = 2;
    source.NextByte();
    source.NextByte();
    source.NextByte();
    // Both refill forms meet the failing read; neither moves a field.
    EXPECT_EQ(FailureOf([&] { source.NextByte(); }), "injected read failure");
    // The failed read counted as number 2, so the refill made by CopyBytes is number 3.
    source.failingRead = 3;
    uint8_t destination[2];
    EXPECT_EQ(FailureOf([&] { source.CopyBytes(destination, 2); }), "injected read failure");
    // Position still equals filled, which is what makes the next request try the refill again.
    EXPECT_EQ(source.filled, 3u);
    EXPECT_EQ(source.position, 3u);
    EXPECT_EQ(source.pastEndCount, 0u);
    EXPECT_FALSE(source.endOfData);
    // A later read carries on with the bytes not yet delivered.
    EXPECT_EQ(source.NextByte(), 4);
}

TEST(IStreambufferTest, CopyBytesTakesTheChunkThenTheStartOfTheNext) {
    // The current chunk has 4 bytes not yet taken; the next read delivers 8.
    const std::vector<uint8_t> bytes = Sequence(13);
    ChunkedStreambuffer source(bytes, std::vector<uint64_t>{5, 8});
    EXPECT_EQ(source.NextByte(), 1);
    std::vector<uint8_t> destination(10);
    source.CopyBytes(destination.data(), destination.size());
    EXPECT_EQ(destination, std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 11));
    EXPECT_EQ(source.readCalls, 2u);
    // The copy took 2 to 5 from the first chunk and 6 to 11 from the second, so 6 of its 8 bytes
    // are used.
    EXPECT_EQ(source.position, 6u);
    EXPECT_EQ(source.filled, 8u);
    EXPECT_EQ(source.NextByte(), bytes[11]);
}

TEST(IStreambufferTest, CopyBytesGivesTheSameBytesWhateverTheChunking) {
    const std::vector<uint8_t> bytes = Sequence(40, 0xF0);
    for (uint64_t chunkSize : {1u, 2u, 7u, 40u}) {
        ChunkedStreambuffer source(bytes, chunkSize);
        std::vector<uint8_t> destination(bytes.size());
        source.CopyBytes(destination.data(), 3);
        // The three copies split 40 bytes as 3, 30 and 7, so that requests and chunks end at
        // different places. With chunks of 7 this one takes the 4 bytes left over, three whole
        // chunks and 5 bytes of the next.
        source.CopyBytes(destination.data() + 3, 30);
        source.CopyBytes(destination.data() + 33, 7);
        EXPECT_EQ(destination, bytes) << "chunks of " << chunkSize;
        EXPECT_EQ(source.position, source.filled) << "chunks of " << chunkSize;
        // Copying exactly what the stream holds makes no further read, so the end has not been
        // seen yet.
        EXPECT_FALSE(source.endOfData);
    }
}

TEST(IStreambufferTest, CopyBytesOfZeroTouchesNothing) {
    ChunkedStreambuffer source({}, 1);
    // The source is empty, so even one needless refill would set endOfData and count a read.
    source.CopyBytes(nullptr, 0);
    EXPECT_EQ(source.readCalls, 0u);
    EXPECT_FALSE(source.endOfData);
    EXPECT_EQ(source.pastEndCount, 0u);
}

TEST(IStreambufferTest, CopyBytesReachingTheEndRaisesAndNeverCopiesZeroBytes) {
    const std::vector<uint8_t> bytes = {0xA1, 0xA2, 0xA3};
    ChunkedStreambuffer source(bytes, 2);
    // The filler is not zero, so a padding zero written past the real data would be visible.
    std::vector<uint8_t> destination(5, 0xEE);
    EXPECT_EQ(FailureOf([&] { source.CopyBytes(destination.data(), destination.size()); }),
              kNoMoreBytes);
    // The three bytes arrived; nothing was written for the missing two.
    EXPECT_EQ(destination, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xEE, 0xEE}));
    EXPECT_TRUE(source.endOfData);
    EXPECT_EQ(source.pastEndCount, 1u);
    // The reads gave 2 bytes, 1 byte and then none; the empty one marked the end.
    EXPECT_EQ(source.readCalls, 3u);
    // Each further copy raises with the count one higher, until it stays at 2.
    EXPECT_EQ(FailureOf([&] { source.CopyBytes(destination.data(), 1); }), kNoMoreBytes);
    EXPECT_EQ(source.pastEndCount, 2u);
    EXPECT_EQ(FailureOf([&] { source.CopyBytes(destination.data(), 1); }), kNoMoreBytes);
    EXPECT_EQ(source.pastEndCount, 2u);
    // With endOfData set, the later copies raise without asking for more data.
    EXPECT_EQ(source.readCalls, 3u);
    EXPECT_EQ(destination[3], 0xEE);
}

TEST(IStreambufferTest, ResetForgetsTheChunkButKeepsEndOfData) {
    quendix_test::RecordingLogger logger;
    // Both values are needed: a Reset that always cleared the flag would pass with false alone,
    // and one that always set it would pass with true alone.
    for (bool endOfData : {false, true}) {
        ChunkedStreambuffer source(Sequence(4), 4, &logger);
        source.NextByte();
        // These fields are set by hand to values that differ from what Reset must leave, so a
        // field it skipped would show.
        source.requestedSize = 4;
        source.pastEndCount = 1;
        source.endOfData = endOfData;
        source.Reset();
        EXPECT_EQ(source.data, nullptr);
        EXPECT_EQ(source.requestedSize, 0u);
        EXPECT_EQ(source.filled, 0u);
        EXPECT_EQ(source.position, 0u);
        EXPECT_EQ(source.pastEndCount, 0u);
        EXPECT_EQ(source.endOfData, endOfData);
        EXPECT_EQ(source.logger, &logger);
    }
}
