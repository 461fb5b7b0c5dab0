/*
 * Drives a StreambufferCSharp through plain C callbacks into a scripted host, then checks both the
 * bytes it hands out and the calls the host recorded. An update runs in a fixed order: Prepare
 * with its byte count, then NextByte or CopyBytes, which read a chunk from the host when they need
 * one, then Finish, which releases the unconsumed tail. The stream's public counters are checked
 * beside the bytes, because a wrong counter can still go with right output. The last test uses the
 * exported create and delete functions instead of the fixture.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "csharp_binding/export_frame.h"
#include "csharp_binding/quendix_csharp.h"
#include "csharp_binding/streambuffer_csharp.h"
#include "quendix2/bit_stream_reader.h"
#include "quendix2/image_decoder_exception.h"
#include "tests/support/callback_slot.h"
#include "tests/support/export_client.h"
#include "tests/support/recording_logger.h"
#include "tests/support/scripted_host.h"

using quendix_test::CallbackSlot;
using quendix_test::ScriptedHost;
using Velmora::quendix::BitStreamReader;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::StreambufferCSharp;

namespace {

// Copies the buffer at its full grown size, not just the filled part, so bytes left by earlier
// updates show up.
std::vector<uint8_t> BufferBytes(const StreambufferCSharp& stream) {
    return {stream.Buffer().data(), stream.Buffer().data() + stream.Buffer().size()};
}

class StreambufferCSharpTest : public ::testing::Test {
protected:
    ScriptedHost& host() { return scripted; }

    // Order matters here: the host must exist before the slot takes its behaviour, and the stream,
    // declared last, is destroyed first, while the slot still holds the entry its callbacks go
    // through.
    quendix_test::RecordingLogger logger;
    ScriptedHost scripted;
    CallbackSlot callbacks{scripted.Behaviour()};
    StreambufferCSharp stream{&logger, callbacks.Read(), callbacks.Release()};
};

// Takes one byte and returns the message of the ImageDecoderException that stops it. Other
// exception types pass through, and a byte that arrives normally is consumed.
std::string FailureOf(StreambufferCSharp& stream) {
    try {
        stream.NextByte();
    } catch (const ImageDecoderException& exception) {
        return exception.what();
    }
    return "no exception";
}

}  // namespace

TEST_F(StreambufferCSharpTest, WholeUpdateInOneRead) {
    const std::vector<uint8_t> update = {0x10, 0xFF, 0x00, 0x7F, 0x80};
    host().Script({ScriptedHost::Deliver(update)});
    stream.Prepare(update.size());
    std::vector<uint8_t> copy(update.size());
    stream.CopyBytes(copy.data(), copy.size());
    EXPECT_EQ(copy, update);
    ASSERT_EQ(host().reads.size(), 1u);
    EXPECT_EQ(host().reads[0].buffer, stream.Buffer().data());
    EXPECT_EQ(host().reads[0].size, 5);
    // A request past the end asks once more; the 0 marks the end.
    EXPECT_EQ(stream.NextByte(), 0);
    EXPECT_EQ(host().reads.size(), 2u);
    EXPECT_EQ(host().reads[1].size, 5);
    EXPECT_TRUE(stream.endOfData);
    stream.Finish();
    EXPECT_TRUE(host().releases.empty());
    EXPECT_TRUE(logger.Messages().empty());
}

// With nothing scripted the host's read returns 0. The stream then hands out two zero bytes past
// the end and throws on the third request. It remembers the end, so three requests make only one
// read.
TEST_F(StreambufferCSharpTest, ReadReturningZeroAtOnceMeetsTheEnd) {
    stream.Prepare(8);
    EXPECT_EQ(stream.NextByte(), 0);
    EXPECT_EQ(stream.NextByte(), 0);
    EXPECT_EQ(FailureOf(stream), "Stream has no more bytes!");
    EXPECT_EQ(host().reads.size(), 1u);
    stream.Finish();
    EXPECT_TRUE(host().releases.empty());
}

// A size of 0 leaves data null, yet the first byte wanted still goes to the host, as a read of 0
// bytes. The 0 that comes back means the end of data, not a failure.
TEST_F(StreambufferCSharpTest, ZeroBytesOnANeverGrownBufferAsksWithNullAndZero) {
    stream.Prepare(0);
    EXPECT_EQ(stream.data, nullptr);
    EXPECT_EQ(stream.NextByte(), 0);
    ASSERT_EQ(host().reads.size(), 1u);
    EXPECT_EQ(host().reads[0].buffer, nullptr);
    EXPECT_EQ(host().reads[0].size, 0);
    stream.Finish();
    EXPECT_TRUE(host().releases.empty());
}

TEST_F(StreambufferCSharpTest, BufferGrowsWithZerosKeepsItsContentsAndNeverShrinks) {
    host().Script({ScriptedHost::Deliver({1, 2, 3, 4})});
    stream.Prepare(4);
    uint8_t copy[4];
    stream.CopyBytes(copy, 4);
    stream.Finish();

    // Growing from 4 to 8 appends four zeros after the old contents. data is compared with the
    // buffer's current address because growing can move the storage.
    stream.Prepare(8);
    EXPECT_EQ(BufferBytes(stream), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(stream.data, stream.Buffer().data());
    stream.Finish();
    const uint8_t* const grown = stream.Buffer().data();

    // A smaller update keeps the larger buffer but asks for its own size.
    host().Script({ScriptedHost::Deliver({9, 9})});
    stream.Prepare(2);
    EXPECT_EQ(stream.Buffer().size(), 8u);
    EXPECT_EQ(stream.requestedSize, 2u);
    EXPECT_EQ(stream.NextByte(), 9);
    // Two reads in all, for the 4-byte update and for this one: Prepare(8) asked for nothing,
    // since only taking bytes reads.
    ASSERT_EQ(host().reads.size(), 2u);
    EXPECT_EQ(host().reads[1].buffer, grown);
    EXPECT_EQ(host().reads[1].size, 2);
    // The new bytes replace 1 and 2, while 3 and 4 stay from the first update: what lies past
    // filled is stale.
    EXPECT_EQ(BufferBytes(stream), (std::vector<uint8_t>{9, 9, 3, 4, 0, 0, 0, 0}));
    stream.Finish();
}

// The release call passes the start of the buffer and describes the tail by offset and count. With
// 3 of 10 bytes taken that is offset 3, count 7 and the bytes A3 to A9; with all 10 taken there is
// no call.
TEST_F(StreambufferCSharpTest, FinishReleasesTheUnconsumedTailOfTheLastChunk) {
    struct Case {
        const char* what;
        uint64_t consumed;  // bytes taken with CopyBytes before Finish
        bool released;
    };
    const Case cases[] = {
        {"one taken", 1, true},
        {"three taken", 3, true},
        {"all taken", 10, false},
    };
    for (const Case& c : cases) {
        host().Reset();
        std::vector<uint8_t> update(10);
        for (size_t i = 0; i < update.size(); ++i) {
            update[i] = static_cast<uint8_t>(0xA0 + i);
        }
        host().Script({ScriptedHost::Deliver(update)});
        stream.Prepare(update.size());
        std::vector<uint8_t> copy(10);
        stream.CopyBytes(copy.data(), c.consumed);
        stream.Finish();
        if (!c.released) {
            EXPECT_TRUE(host().releases.empty()) << c.what;
        } else {
            ASSERT_EQ(host().releases.size(), 1u) << c.what;
            const ScriptedHost::ReleaseCall& release = host().releases[0];
            EXPECT_EQ(release.buffer, stream.Buffer().data()) << c.what;
            EXPECT_EQ(release.offset, static_cast<int32_t>(c.consumed)) << c.what;
            EXPECT_EQ(release.count, static_cast<int32_t>(10 - c.consumed)) << c.what;
            EXPECT_EQ(release.bytes,
                      std::vector<uint8_t>(update.begin() + c.consumed, update.end()))
                << c.what;
        }
        EXPECT_EQ(stream.data, nullptr) << c.what;
        EXPECT_EQ(stream.requestedSize, 0u) << c.what;
        EXPECT_EQ(stream.filled, 0u) << c.what;
        EXPECT_EQ(stream.position, 0u) << c.what;
    }
}

TEST_F(StreambufferCSharpTest, BytesGivenBackByTheReaderAreReleased) {
    // The last 16-bit window lies in the second chunk; 13 of its bits go
    // back, so one whole byte (B2) returns with the rest of that chunk.
    host().Script({ScriptedHost::Deliver({0x01, 0x02, 0x03}),
                   ScriptedHost::Deliver({0xB1, 0xB2, 0xB3, 0xB4})});
    stream.Prepare(4);
    BitStreamReader reader(&stream, 0, 0, 0, 0);
    EXPECT_EQ(reader.Receive(16), 0x0102u);
    EXPECT_EQ(reader.Receive(8), 0x03u);
    // The window holds B1 B2. Of the 13 bits returned, 8 are the whole of B2 and 5 belong to B1,
    // whose first 3 bits count as used, so the position ends just after B1.
    reader.StallStreamBits(reader.Receive(16), 13);
    reader.GiveBackBytes();
    EXPECT_EQ(stream.position, 1u);
    stream.Finish();
    // The offset counts from the start of the current chunk, so the three bytes of the first chunk
    // play no part in it.
    ASSERT_EQ(host().releases.size(), 1u);
    EXPECT_EQ(host().releases[0].offset, 1);
    EXPECT_EQ(host().releases[0].count, 3);
    EXPECT_EQ(host().releases[0].bytes, (std::vector<uint8_t>{0xB2, 0xB3, 0xB4}));
}

// A read result must lie between 0 and the size asked for: with 6 asked, 7 is refused, and with 0
// asked, 1 is. A refusal throws and leaves the counters as they were.
TEST_F(StreambufferCSharpTest, ReadFailuresAndOverlongReadsAreRefused) {
    struct Case {
        const char* what;
        uint64_t size;
        int32_t result;
    };
    const Case cases[] = {
        {"negative", 6, -1},
        {"most negative", 6, INT32_MIN},
        {"one more than asked", 6, 7},
        {"far more than asked", 6, INT32_MAX},
        {"anything on an empty buffer", 0, 1},
    };
    for (const Case& c : cases) {
        host().Reset();
        // A first chunk, fully consumed, then the failing read (on an empty
        // buffer there is no first chunk).
        if (c.size > 0) {
            host().Script({ScriptedHost::Deliver({0x11, 0x22}), ScriptedHost::Return(c.result)});
        } else {
            host().Script({ScriptedHost::Return(c.result)});
        }
        stream.Prepare(c.size);
        if (c.size > 0) {
            stream.NextByte();
            stream.NextByte();
        }
        // This is 2 after the first chunk and 0 on the empty buffer. It must not change below, or
        // the refused result would have been counted as delivered bytes.
        const uint64_t filled = stream.filled;
        EXPECT_EQ(FailureOf(stream), "Unable to read from csharp buffer!") << c.what;
        EXPECT_EQ(stream.filled, filled) << c.what;
        EXPECT_EQ(stream.position, filled) << c.what;
        EXPECT_FALSE(stream.endOfData) << c.what;
        EXPECT_EQ(stream.pastEndCount, 0u) << c.what;
        // The previous chunk was used up: nothing to release.
        stream.Finish();
        EXPECT_TRUE(host().releases.empty()) << c.what;
    }
}

TEST_F(StreambufferCSharpTest, NextPrepareStartsCleanAfterFinishOrAFault) {
    stream.Prepare(4);
    stream.NextByte();
    stream.NextByte();
    EXPECT_TRUE(stream.endOfData);
    EXPECT_EQ(stream.pastEndCount, 2u);
    stream.Finish();
    // Finish resets the counters but leaves the end flag to the next Prepare.
    EXPECT_EQ(stream.pastEndCount, 0u);
    EXPECT_TRUE(stream.endOfData);

    // An update left without Finish (as after a foreign exception) does not
    // leak into the next one either.
    host().Script({ScriptedHost::Deliver({5, 6, 7, 8})});
    stream.Prepare(4);
    EXPECT_FALSE(stream.endOfData);
    EXPECT_EQ(stream.NextByte(), 5);
    host().Script({ScriptedHost::Deliver({0x42})});
    // Bytes 6, 7 and 8 are still unconsumed here. Prepare drops them, so the next byte comes from
    // a fresh read: 0x42, not 6.
    stream.Prepare(4);
    EXPECT_EQ(stream.filled, 0u);
    EXPECT_EQ(stream.position, 0u);
    EXPECT_EQ(stream.pastEndCount, 0u);
    EXPECT_FALSE(stream.endOfData);
    EXPECT_EQ(stream.data, stream.Buffer().data());
    EXPECT_EQ(stream.NextByte(), 0x42);
}

TEST_F(StreambufferCSharpTest, NegativeByteCountIsALengthErrorBeforeAnyCallback) {
    for (int32_t byteCount : {-1, -4096, INT32_MIN}) {
        // The perform functions widen byteCount with its sign.
        const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(byteCount));
        // Widened with its sign, -1 becomes 2^64 - 1, more than a buffer can hold; through
        // uint32_t it would be 4294967295, a size that might be allocated. The throw comes before
        // data or requestedSize change, so the stream stays as it was built.
        EXPECT_THROW(stream.Prepare(size), std::length_error) << byteCount;
        EXPECT_TRUE(stream.Buffer().empty());
        EXPECT_EQ(stream.requestedSize, 0u);
        EXPECT_EQ(stream.data, nullptr);
    }
    EXPECT_TRUE(host().reads.empty());
    EXPECT_TRUE(host().releases.empty());
}

TEST(StreambufferExportsTest, CreateDeleteAndNullDelete) {
    quendix_test::ExportClient client;
    QuendixStreambuffer* handle = csharp_NativeImageDecodingHelper_createStreambuffer(
        client.logger, client.Callbacks().Read(), client.Callbacks().Release());
    ASSERT_NE(handle, nullptr);
    StreambufferCSharp* stream = Velmora::quendix::binding::FromHandle(handle);
    EXPECT_EQ(stream->logger, Velmora::quendix::binding::LoggerFromHandle(client.logger));
    EXPECT_EQ(stream->data, nullptr);
    EXPECT_FALSE(stream->endOfData);
    // Creating calls neither callback; a grown buffer is freed with the object.
    stream->Prepare(64);
    EXPECT_TRUE(client.Host().reads.empty());
    // No read was made, so deletion has no tail to release. A null handle is accepted too.
    csharp_NativeImageDecodingHelper_deleteStreambuffer(handle);
    csharp_NativeImageDecodingHelper_deleteStreambuffer(nullptr);
    EXPECT_TRUE(client.Host().releases.empty());
}
