#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"
#include "tests/support/lbe_stream_writer.h"

namespace {

using quendix_test::ExportClient;
using quendix_test::ScriptedHost;

const char kFormatPrefix[] = "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE ";

// The objects a client creates for LBE decoding, and a decoder.
class LbeExportsTest : public ::testing::Test {
protected:
    void TearDown() override { csharp_ImageDecoderLBE_deleteImageDecoder(decoder); }

    ScriptedHost& host() { return client.Host(); }
    std::vector<std::string> lines() const { return client.Lines(); }

    void CreateDecoder(int32_t threads, int32_t version, int32_t chromaFormat) {
        decoder = csharp_ImageDecoderLBE_createImageDecoder(
            client.renderer, client.stream, client.logger, threads, version, chromaFormat);
        client.ClearLines();
    }

    int64_t Perform(int32_t byteCount, uint32_t flags, uint16_t width, uint16_t height,
                    QuendixStreambuffer* s, QuendixRenderer* r, QuendixDecoderLbe* d) {
        pixels.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
        return csharp_ImageDecoderLBE_performLBE(byteCount, pixels.data(), flags, width, height, 0,
                                                 0, width, height, s, r, d, client.logger);
    }
    int64_t Perform(int32_t byteCount, uint32_t flags, uint16_t width = 16, uint16_t height = 16) {
        return Perform(byteCount, flags, width, height, client.stream, client.renderer, decoder);
    }

    ExportClient client;
    QuendixDecoderLbe* decoder = nullptr;
    std::vector<uint32_t> pixels;
};

const std::vector<uint8_t> kExample = {0x2F, 0xE1, 0x7F, 0x80};

TEST_F(LbeExportsTest, NullHandlesGiveMinusOneWithoutAnyCall) {
    CreateDecoder(0, 1, 0);
    host().Script({ScriptedHost::Deliver(kExample)});
    EXPECT_EQ(Perform(4, 2, 16, 16, nullptr, client.renderer, decoder), -1);
    EXPECT_EQ(Perform(4, 2, 16, 16, client.stream, nullptr, decoder), -1);
    EXPECT_EQ(Perform(4, 2, 16, 16, client.stream, client.renderer, nullptr), -1);
    EXPECT_TRUE(host().reads.empty());
    EXPECT_TRUE(host().releases.empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(pixels, std::vector<uint32_t>(256, 0xDEADBEEF));
    csharp_ImageDecoderLBE_deleteImageDecoder(nullptr);
}

TEST_F(LbeExportsTest, DecodesThroughOneReadAndReleasesTheUnconsumedTail) {
    CreateDecoder(0, 1, 0);
    std::vector<uint8_t> update = kExample;
    const std::vector<uint8_t> tail = {0x11, 0x22, 0x33};
    update.insert(update.end(), tail.begin(), tail.end());
    host().Script({ScriptedHost::Deliver(update)});
    EXPECT_EQ(Perform(static_cast<int32_t>(update.size()), 2), (int64_t{16} << 16) | 16);
    ASSERT_EQ(host().reads.size(), 1u);
    EXPECT_EQ(host().reads[0].size, 7);
    ASSERT_EQ(host().releases.size(), 1u);
    EXPECT_EQ(host().releases[0].offset, 4);
    EXPECT_EQ(host().releases[0].count, 3);
    EXPECT_EQ(host().releases[0].bytes, tail);
    EXPECT_TRUE(lines().empty());
    for (uint32_t pixel : pixels) {
        EXPECT_NE(pixel, 0xDEADBEEF);
    }
}

TEST_F(LbeExportsTest, FaultsGiveMinusOneAndExactlyOneLine) {
    struct Case {
        const char* name;
        std::vector<ScriptedHost::Answer> script;
        std::string message;
        size_t releases;
    };
    std::vector<uint8_t> runPast = {0x00};  // skip code 0, then a literal ...
    {
        quendix_test::BitWriter out;
        out.Put(0, 1);
        quendix_test::PutLbeLiteral(out, 1, 2);
        quendix_test::PutLbeRun(out, true, quendix_test::LbeRunCode::Long, 258, 8);
        out.Put(0xABCD, 16);
        runPast = out.Bytes();
    }
    const Case cases[] = {
        {"negative read", {ScriptedHost::Return(-5)}, "Unable to read from csharp buffer!", 0},
        {"run past the pass", {ScriptedHost::Deliver(runPast)}, "StreamError", 1},
        {"no data", {ScriptedHost::Return(0)}, "Stream has no more bytes!", 0},
    };
    for (const Case& c : cases) {
        CreateDecoder(0, 1, 0);
        host().Reset();
        host().Script(c.script);
        EXPECT_EQ(Perform(16, 2), -1) << c.name;
        ASSERT_EQ(lines().size(), 1u) << c.name;
        EXPECT_EQ(lines()[0], std::string(kFormatPrefix) + c.message + "\n") << c.name;
        EXPECT_EQ(host().releases.size(), c.releases) << c.name;
        EXPECT_EQ(pixels, std::vector<uint32_t>(256, 0xDEADBEEF)) << c.name;
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
        decoder = nullptr;
    }
}

TEST_F(LbeExportsTest, UndefinedModeReadsNothingAndLogsNothing) {
    CreateDecoder(0, 1, 0);
    host().Script({ScriptedHost::Deliver(kExample)});
    EXPECT_EQ(Perform(4, 12), -1);
    EXPECT_TRUE(host().reads.empty());
    EXPECT_TRUE(host().releases.empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(LbeExportsTest, PooledDecoderGivesTheSamePixels) {
    quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(128, 64, 2);
    quendix_test::FillSynthetic(planes, quendix_test::LbeModeWidths(9));
    const std::vector<uint8_t> update = quendix_test::LbeStreamWriter(2, 2, 9).EncodeUpdate(planes);
    std::vector<uint32_t> reference;
    for (int32_t threads : {0, 4}) {
        CreateDecoder(threads, 2, 2);
        host().Reset();
        host().Script({ScriptedHost::Deliver(update)});
        EXPECT_EQ(Perform(static_cast<int32_t>(update.size()), 9, 128, 64),
                  (int64_t{128} << 16) | 64);
        EXPECT_TRUE(lines().empty());
        if (threads == 0) {
            reference = pixels;
        } else {
            EXPECT_EQ(pixels, reference);
        }
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
        decoder = nullptr;
    }
}

// A count above the pool's limit (also a negative one, widened with its sign)
// would start threads until the system refuses. When a pool is to be made
// (version 2 and up) creation gives a null handle after the threading line
// and one line of its own; below version 2 no pool is made and any count
// works.
TEST_F(LbeExportsTest, ThreadCountsAboveTheLimitAreRefusedWhenAPoolIsMade) {
    struct Case {
        int32_t threads, version;
        const char* threadingLine;
        const char* refusal;  // null: created
    };
    const char kRefusalPrefix[] = "Exception occured in csharp_ImageDecoderLBE_createImageDecoder ";
    const Case cases[] = {
        {-1, 2, "Using multithreaded parallel LBE decoder with 4294967295 threads.",
         "thread count 4294967295 above the limit of 1024"},
        {INT32_MAX, 2, "Using multithreaded parallel LBE decoder with 2147483647 threads.",
         "thread count 2147483647 above the limit of 1024"},
        {1025, 3, "Using multithreaded parallel LBE decoder with 1025 threads.",
         "thread count 1025 above the limit of 1024"},
        {4, 2, "Using multithreaded parallel LBE decoder with 4 threads.", nullptr},
        {-1, 1, "Using singlethreaded LBE decoder.", nullptr},
        {INT32_MAX, 0, "Using singlethreaded LBE decoder.", nullptr},
    };
    for (const Case& c : cases) {
        client.ClearLines();
        QuendixDecoderLbe* created = csharp_ImageDecoderLBE_createImageDecoder(
            client.renderer, client.stream, client.logger, c.threads, c.version, 0);
        std::vector<std::string> expected = {c.threadingLine};
        if (c.refusal != nullptr) {
            expected.push_back(std::string(kRefusalPrefix) + c.refusal + "\n");
            EXPECT_EQ(created, nullptr) << c.threads;
        } else {
            EXPECT_NE(created, nullptr) << c.threads;
        }
        EXPECT_EQ(lines(), expected) << c.threads;
        csharp_ImageDecoderLBE_deleteImageDecoder(created);
    }
}

// The decoder reads through the stream buffer and draws through the
// renderer it was created with. A perform call given any other one would
// prepare and set up objects that the decode never uses, and draw into
// whatever frame buffer the decoder's own renderer last held (possibly freed
// by now): it is refused with -1 and one line, before anything is read,
// prepared or drawn.
TEST_F(LbeExportsTest, OnlyTheDecodersOwnRendererAndStreambufferAreAccepted) {
    CreateDecoder(0, 1, 0);
    QuendixRenderer* otherRenderer =
        csharp_NativeImageDecodingHelper_createRCRenderer(client.logger);
    QuendixStreambuffer* otherStream = csharp_NativeImageDecodingHelper_createStreambuffer(
        client.logger, client.Callbacks().Read(), client.Callbacks().Release());
    const std::string prefix = "Error occured in csharp_ImageDecoderLBE_performLBE ";
    struct Case {
        const char* name;
        QuendixStreambuffer* stream;
        QuendixRenderer* renderer;
        std::string line;
    };
    const Case cases[] = {
        {"other renderer", client.stream, otherRenderer,
         prefix + "renderer is not the decoder's own\n"},
        {"other stream buffer", otherStream, client.renderer,
         prefix + "stream buffer is not the decoder's own\n"},
        {"both others", otherStream, otherRenderer, prefix + "renderer is not the decoder's own\n"},
    };
    for (const Case& c : cases) {
        // A first update through the decoder's own objects into a frame
        // buffer that the client then frees (ASan reports any later write).
        auto freed = std::make_unique<std::vector<uint32_t>>(256, 0);
        host().Reset();
        host().Script({ScriptedHost::Deliver(kExample)});
        client.ClearLines();
        ASSERT_EQ(csharp_ImageDecoderLBE_performLBE(4, freed->data(), 2, 16, 16, 0, 0, 16, 16,
                                                    client.stream, client.renderer, decoder,
                                                    client.logger),
                  (int64_t{16} << 16) | 16)
            << c.name;
        freed.reset();

        host().Reset();
        host().Script({ScriptedHost::Deliver(kExample)});
        std::vector<uint32_t> second(256, 0xDEADBEEF);
        EXPECT_EQ(csharp_ImageDecoderLBE_performLBE(4, second.data(), 2, 16, 16, 0, 0, 16, 16,
                                                    c.stream, c.renderer, decoder, client.logger),
                  -1)
            << c.name;
        EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_TRUE(host().reads.empty()) << c.name;
        EXPECT_TRUE(host().releases.empty()) << c.name;
        EXPECT_EQ(second, std::vector<uint32_t>(256, 0xDEADBEEF)) << c.name;
    }
    csharp_NativeImageDecodingHelper_deleteStreambuffer(otherStream);
    csharp_NativeImageDecodingHelper_deleteRCRenderer(otherRenderer);
}

// No exception leaves a perform call: one that is not an
// ImageDecoderException gives -1 and one line naming the export and the
// cause. A negative byte count fails in the stream buffer's preparation,
// before any callback and before the decoder or renderer is touched; the
// next update decodes as usual.
TEST_F(LbeExportsTest, NegativeByteCountGivesMinusOneAndOneLine) {
    CreateDecoder(0, 1, 0);
    for (int32_t byteCount : {-1, INT32_MIN}) {
        client.ClearLines();
        host().Reset();
        host().Script({ScriptedHost::Deliver(kExample)});
        EXPECT_EQ(Perform(byteCount, 2), -1) << byteCount;
        EXPECT_EQ(lines(),
                  std::vector<std::string>{
                      "Exception occured in csharp_ImageDecoderLBE_performLBE "
                      "StreambufferCSharp::Prepare: size beyond the buffer's maximum\n"})
            << byteCount;
        EXPECT_TRUE(host().reads.empty());
        EXPECT_EQ(pixels, std::vector<uint32_t>(256, 0xDEADBEEF));
    }
    client.ClearLines();
    host().Reset();
    host().Script({ScriptedHost::Deliver(kExample)});
    EXPECT_EQ(Perform(4, 2), (int64_t{16} << 16) | 16);
    EXPECT_TRUE(lines().empty());
}

// A rectangle whose right or bottom edge passes 65,535 would wrap the
// DirtyRect: 32 x 32 at (65519, 65519) with its one coded macroblock at
// (16, 16) packed every field to 0xFFFF, a success that reads as -1. It is
// refused with "StreamError" before anything is read; an edge at 65,535 is
// accepted. The undefined mode keeps its answer: -1, nothing read, no line.
TEST_F(LbeExportsTest, RectanglesPastTheSixteenBitRangeAreRefused) {
    quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(32, 32, 0);
    quendix_test::FillRandom(planes, quendix_test::LbeModeWidths(2), 7);
    const std::vector<uint8_t> update =
        quendix_test::LbeStreamWriter(1, 0, 2).EncodeUpdate(planes, {0, 0, 0, 1});
    const int32_t size = static_cast<int32_t>(update.size());
    struct Case {
        uint16_t x, y;
        uint32_t flags;
        int64_t result;
        const char* line;  // null: none
    };
    const Case cases[] = {
        {65519, 65519, 2, -1,
         "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE StreamError\n"},
        {65504, 0, 2, -1,
         "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE StreamError\n"},
        {65519, 65519, 12, -1, nullptr},
        {65503, 65503, 2,
         static_cast<int64_t>((uint64_t{65519} << 48) | (uint64_t{65519} << 32) |
                              (uint64_t{65519} << 16) | 65519),
         nullptr},
    };
    CreateDecoder(0, 1, 0);
    for (const Case& c : cases) {
        client.ClearLines();
        host().Reset();
        host().Script({ScriptedHost::Deliver(update)});
        std::vector<uint32_t> frame(32 * 32, 0xDEADBEEF);
        const int64_t result = csharp_ImageDecoderLBE_performLBE(
            size, frame.data(), c.flags, 32, 32, c.x, c.y, 32, 32, client.stream, client.renderer,
            decoder, client.logger);
        EXPECT_EQ(result, c.result) << c.x << "," << c.y;
        if (c.line != nullptr) {
            EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.x << "," << c.y;
        } else {
            EXPECT_TRUE(lines().empty()) << c.x << "," << c.y;
        }
        const size_t untouched =
            static_cast<size_t>(std::count(frame.begin(), frame.end(), 0xDEADBEEF));
        if (c.result == -1) {
            EXPECT_TRUE(host().reads.empty()) << c.x << "," << c.y;
            EXPECT_EQ(untouched, frame.size()) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(untouched, frame.size() - 256) << "one macroblock drawn";
        }
    }
}

// Every export given a null handle that it needs returns its failure value
// and touches nothing; a null logger is allowed everywhere and its lines are
// dropped; a stream buffer without a release callback keeps its tail.
TEST_F(LbeExportsTest, NullHandlesAndCallbacks) {
    client.ClearLines();
    EXPECT_EQ(csharp_NativeImageDecodingHelper_createLogger(nullptr), nullptr);
    EXPECT_EQ(csharp_NativeImageDecodingHelper_createStreambuffer(client.logger, nullptr,
                                                                  client.Callbacks().Release()),
              nullptr);
    EXPECT_EQ(
        csharp_ImageDecoderLBE_createImageDecoder(nullptr, client.stream, client.logger, 0, 1, 0),
        nullptr);
    EXPECT_EQ(
        csharp_ImageDecoderLBE_createImageDecoder(client.renderer, nullptr, client.logger, 0, 1, 0),
        nullptr);
    EXPECT_TRUE(lines().empty());

    // Everything made without a logger, or with a stream buffer without a
    // release callback, decodes; a fault and the tail are dropped silently.
    std::vector<uint8_t> withTail = kExample;
    withTail.push_back(0x11);
    QuendixRenderer* silentRenderer = csharp_NativeImageDecodingHelper_createRCRenderer(nullptr);
    ASSERT_NE(silentRenderer, nullptr);
    for (bool withRelease : {true, false}) {
        QuendixStreambuffer* silentStream = csharp_NativeImageDecodingHelper_createStreambuffer(
            nullptr, client.Callbacks().Read(),
            withRelease ? client.Callbacks().Release() : nullptr);
        ASSERT_NE(silentStream, nullptr);
        QuendixDecoderLbe* silent = csharp_ImageDecoderLBE_createImageDecoder(
            silentRenderer, silentStream, nullptr, 0, 1, 0);
        ASSERT_NE(silent, nullptr);
        host().Reset();
        host().Script({ScriptedHost::Deliver(withTail)});
        std::vector<uint32_t> frame(256, 0xDEADBEEF);
        EXPECT_EQ(csharp_ImageDecoderLBE_performLBE(5, frame.data(), 2, 16, 16, 0, 0, 16, 16,
                                                    silentStream, silentRenderer, silent, nullptr),
                  (int64_t{16} << 16) | 16);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xDEADBEEF), 0);
        EXPECT_EQ(host().releases.size(), withRelease ? 1u : 0u);
        host().Reset();
        host().Script({ScriptedHost::Return(-1)});
        EXPECT_EQ(csharp_ImageDecoderLBE_performLBE(5, frame.data(), 2, 16, 16, 0, 0, 16, 16,
                                                    silentStream, silentRenderer, silent, nullptr),
                  -1);
        EXPECT_EQ(csharp_ImageDecoderLBE_performLBE(-1, frame.data(), 2, 16, 16, 0, 0, 16, 16,
                                                    silentStream, silentRenderer, silent, nullptr),
                  -1);
        csharp_ImageDecoderLBE_deleteImageDecoder(silent);
        csharp_NativeImageDecodingHelper_deleteStreambuffer(silentStream);
    }
    csharp_NativeImageDecodingHelper_deleteRCRenderer(silentRenderer);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
