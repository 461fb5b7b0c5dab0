#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "csharp_binding/export_frame.h"
#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"

namespace {

// Loggers made by the tests themselves log through the client's callback.
class ExportFrameTest : public ::testing::Test {
protected:
    void SetUp() override { client.ClearLines(); }

    quendix_test::ExportClient client;
};

}  // namespace

using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::binding::CallGuarded;

TEST(ExportVersionTest, VersionIsEightBeforeAndAfterObjectsExist) {
    EXPECT_EQ(csharp_NativeImageDecodingHelper_getVersion(), 8);
    quendix_test::ExportClient client;
    client.ClearLines();
    EXPECT_EQ(csharp_NativeImageDecodingHelper_getVersion(), 8);
    EXPECT_TRUE(client.Lines().empty());
}

TEST_F(ExportFrameTest, LoggerForwardsEachMessageToTheCallback) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(client.Callbacks().Log());
    Velmora::quendix::LogPrintf(Velmora::quendix::binding::LoggerFromHandle(logger), "%s %u", "a",
                                7u);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    ASSERT_EQ(client.Lines().size(), 1u);
    EXPECT_EQ(client.Lines()[0], "a 7");
}

TEST_F(ExportFrameTest, DeletingANullLoggerDoesNothing) {
    csharp_NativeImageDecodingHelper_deleteLogger(nullptr);
    EXPECT_TRUE(client.Lines().empty());
}

TEST_F(ExportFrameTest, CaughtDecoderExceptionGivesMinusOneAndOneLine) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(client.Callbacks().Log());
    const int64_t result =
        CallGuarded<int64_t>(logger, "ImageDecoderException occured in csharp_test %s\n",
                             []() -> int64_t { throw ImageDecoderException("StreamError"); });
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(client.Lines().size(), 1u);
    EXPECT_EQ(client.Lines()[0], "ImageDecoderException occured in csharp_test StreamError\n");
}

TEST_F(ExportFrameTest, OtherExceptionsPassThroughWithoutALine) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(client.Callbacks().Log());
    EXPECT_THROW(CallGuarded<int32_t>(logger, "%s\n", []() -> int32_t { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ((CallGuarded<int32_t>(logger, "%s\n", [] { return 0; })), 0);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_TRUE(client.Lines().empty());
}

namespace {

using quendix_test::ScriptedHost;
using Velmora::quendix::IImageDecoder;
using Velmora::quendix::ImageDecoderRenderer;
using Velmora::quendix::binding::FromHandle;
using Velmora::quendix::binding::Marked;
using Velmora::quendix::binding::PerformUpdate;
using Velmora::quendix::binding::UpdateArgs;

// A codec whose update reads one byte and then does what the test says, and
// whose plane allocation can be made to fail.
class ScriptedCodec : public IImageDecoder {
public:
    ScriptedCodec(QuendixRenderer* renderer, QuendixStreambuffer* stream)
        : IImageDecoder(FromHandle(renderer), FromHandle(stream), nullptr, 1, 0) {}

    int64_t DecodeRectangle(uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t) override {
        // Takes one byte of the four the host delivers, before the scripted outcome runs. That
        // forces exactly one host read and leaves an unread tail, so a release shows whether the
        // stream buffer was finished.
        Receive(8);
        return decode();
    }

    // Must be set before an update runs, since calling an empty std::function throws
    // std::bad_function_call, which would pass for a scripted failure.
    std::function<int64_t()> decode;
    bool failAllocation = false;
    int allocations = 0;

protected:
    void DecodePayload(Velmora::quendix::BitStreamReader&, const Velmora::quendix::MacroblockSite&,
                       uint32_t) override {}
    void DrawUpdate(uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t*) override {}
    void ReleasePlanes() override {}
    void AllocatePlanes(size_t, size_t) override {
        // Counted before the throw, so a failed attempt counts too.
        ++allocations;
        if (failAllocation) {
            throw std::bad_alloc();
        }
    }
};

}  // namespace

// The perform frame that both codecs' perform exports share. Only an
// ImageDecoderException in the guarded region gives the export's own line
// and finishes the stream buffer (its unread tail released); every other
// exception, also from the plane allocation before the region, gives -1 and
// one line of the frame, and leaves the stream buffer unfinished. No
// exception leaves the frame.
TEST_F(ExportFrameTest, PerformFrameTurnsEveryExceptionIntoMinusOneAndOneLine) {
    struct Case {
        const char* name;
        bool failAllocation;
        std::function<int64_t()> decode;
        int64_t result;
        std::string line;  // empty: none
        bool finished;     // the tail was released
    };
    const Case cases[] = {
        {"success", false, [] { return int64_t{5}; }, 5, "", true},
        {"planes not allocated", true, [] { return int64_t{5}; }, -1,
         "Exception occured in csharp_test std::bad_alloc\n", false},
        {"decoder exception", false,
         []() -> int64_t { throw ImageDecoderException("StreamError"); }, -1,
         "ImageDecoderException occured in csharp_test StreamError\n", true},
        {"other exception", false, []() -> int64_t { throw std::runtime_error("boom"); }, -1,
         "Exception occured in csharp_test boom\n", false},
        {"non-standard exception", false, []() -> int64_t { throw 42; }, -1,
         "Exception occured in csharp_test unknown exception\n", false},
    };
    QuendixLogger* const logger = client.logger;
    QuendixRenderer* const renderer = client.renderer;
    QuendixStreambuffer* const stream = client.stream;
    for (const Case& c : cases) {
        Marked<ScriptedCodec> codec(renderer, stream);
        codec.failAllocation = c.failAllocation;
        codec.decode = c.decode;
        client.ClearLines();
        client.Host().Reset();
        client.Host().Script({ScriptedHost::Deliver({1, 2, 3, 4})});
        int outputsSet = 0;
        const int64_t result =
            PerformUpdate("csharp_test", "ImageDecoderException occured in csharp_test %s\n",
                          UpdateArgs{4, 0, 16, 16, 0, 0, 16, 16}, stream, renderer, &codec, logger,
                          [&](ImageDecoderRenderer& target) {
                              EXPECT_EQ(&target, FromHandle(renderer));
                              ++outputsSet;
                          });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(client.Lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
        EXPECT_EQ(outputsSet, c.failAllocation ? 0 : 1) << c.name;
        EXPECT_EQ(client.Host().reads.size(), c.failAllocation ? 0u : 1u) << c.name;
        EXPECT_EQ(client.Host().releases.size(), c.finished ? 1u : 0u) << c.name;
        if (c.failAllocation) {
            // No frame size was recorded: the next call allocates again.
            codec.failAllocation = false;
            client.Host().Script({ScriptedHost::Deliver({1, 2, 3, 4})});
            EXPECT_EQ(PerformUpdate("csharp_test", "%s\n", UpdateArgs{4, 0, 16, 16, 0, 0, 16, 16},
                                    stream, renderer, &codec, logger, [](ImageDecoderRenderer&) {}),
                      5);
            EXPECT_EQ(codec.allocations, 2);
        }
    }

    // A log callback that throws loses its line, and the call still ends
    // with -1.
    QuendixLogger* throwing = csharp_NativeImageDecodingHelper_createLogger(
        [](const char*) { throw std::runtime_error("log callback failed"); });
    Marked<ScriptedCodec> codec(renderer, stream);
    codec.decode = []() -> int64_t { throw ImageDecoderException("StreamError"); };
    client.Host().Script({ScriptedHost::Deliver({1, 2, 3, 4})});
    EXPECT_EQ(PerformUpdate("csharp_test", "%s\n", UpdateArgs{4, 0, 16, 16, 0, 0, 16, 16}, stream,
                            renderer, &codec, throwing, [](ImageDecoderRenderer&) {}),
              -1);
    csharp_NativeImageDecodingHelper_deleteLogger(throwing);
}
