#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/lbe_stream_writer.h"
#include "tests/support/scripted_host.h"

namespace {

using quendix_test::ScriptedHost;

std::vector<std::string> g_lines;

void CollectLine(const char* message) {
    g_lines.emplace_back(message);
}

const char kFormatPrefix[] = "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE ";

// The objects a client creates for LBE decoding, deleted in reverse order.
class LbeExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        host().Reset();
        logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
        stream = csharp_NativeImageDecodingHelper_createStreambuffer(
            logger, ScriptedHost::ReadCallbackFunction, ScriptedHost::ReleaseCallbackFunction);
        renderer = csharp_NativeImageDecodingHelper_createRCRenderer(logger);
    }
    void TearDown() override {
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
        csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
        csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
        csharp_NativeImageDecodingHelper_deleteLogger(logger);
    }

    static ScriptedHost& host() { return ScriptedHost::Instance(); }

    void CreateDecoder(int32_t threads, int32_t version, int32_t chromaFormat) {
        decoder = csharp_ImageDecoderLBE_createImageDecoder(renderer, stream, logger, threads,
                                                            version, chromaFormat);
        g_lines.clear();
    }

    int64_t Perform(int32_t byteCount, uint32_t flags, uint16_t width, uint16_t height,
                    QuendixStreambuffer* s, QuendixRenderer* r, QuendixDecoderLbe* d) {
        pixels.assign(static_cast<size_t>(width) * height, 0xDEADBEEF);
        return csharp_ImageDecoderLBE_performLBE(byteCount, pixels.data(), flags, width, height, 0,
                                                 0, width, height, s, r, d, logger);
    }
    int64_t Perform(int32_t byteCount, uint32_t flags, uint16_t width = 16, uint16_t height = 16) {
        return Perform(byteCount, flags, width, height, stream, renderer, decoder);
    }

    QuendixLogger* logger = nullptr;
    QuendixStreambuffer* stream = nullptr;
    QuendixRenderer* renderer = nullptr;
    QuendixDecoderLbe* decoder = nullptr;
    std::vector<uint32_t> pixels;
};

const std::vector<uint8_t> kExample = {0x2F, 0xE1, 0x7F, 0x80};

TEST_F(LbeExportsTest, NullHandlesGiveMinusOneWithoutAnyCall) {
    CreateDecoder(0, 1, 0);
    host().Script({ScriptedHost::Deliver(kExample)});
    EXPECT_EQ(Perform(4, 2, 16, 16, nullptr, renderer, decoder), -1);
    EXPECT_EQ(Perform(4, 2, 16, 16, stream, nullptr, decoder), -1);
    EXPECT_EQ(Perform(4, 2, 16, 16, stream, renderer, nullptr), -1);
    EXPECT_TRUE(host().reads.empty());
    EXPECT_TRUE(host().releases.empty());
    EXPECT_TRUE(g_lines.empty());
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
    EXPECT_TRUE(g_lines.empty());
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
        ASSERT_EQ(g_lines.size(), 1u) << c.name;
        EXPECT_EQ(g_lines[0], std::string(kFormatPrefix) + c.message + "\n") << c.name;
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
    EXPECT_TRUE(g_lines.empty());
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
        EXPECT_TRUE(g_lines.empty());
        if (threads == 0) {
            reference = pixels;
        } else {
            EXPECT_EQ(pixels, reference);
        }
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
        decoder = nullptr;
    }
}

TEST_F(LbeExportsTest, NegativeThreadCountIsRefusedByThePool) {
    // Widened with its sign, -1 is a count no pool can number: the line is
    // logged, then the pool refuses and no handle results.
    EXPECT_THROW(csharp_ImageDecoderLBE_createImageDecoder(renderer, stream, logger, -1, 2, 0),
                 std::invalid_argument);
    EXPECT_EQ(g_lines.back(), "Using multithreaded parallel LBE decoder with 4294967295 threads.");
    g_lines.clear();
    // Below version 2 no pool is made at all.
    CreateDecoder(-1, 1, 0);
    EXPECT_NE(decoder, nullptr);
}

}  // namespace
