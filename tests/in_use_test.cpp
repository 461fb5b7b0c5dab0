// Calls that overlap on one object: a callback that calls back into the
// library, or a second thread. A call that needs a stream buffer, renderer or
// decoder that another call is using is refused at once (-1 and one line for
// a perform or draw, nothing for a setter or a delete) and touches nothing;
// the call under way gives exactly the result it gives alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"
#include "tests/support/gate.h"
#include "tests/support/lbe_stream_writer.h"

namespace {

using quendix_test::ExportClient;
using quendix_test::ScriptedHost;

const uint16_t kSize = 32;
const uint32_t kMode = 9;
const uint32_t kUntouched = 0xDEADBEEF;
const int64_t kDirtyRect = (int64_t{kSize} << 16) | kSize;
const char kPerformLbe[] = "csharp_ImageDecoderLBE_performLBE";

std::string InUseLine(const std::string& exportName, const std::string& object) {
    return "Error occured in " + exportName + " " + object + " in use\n";
}

// A 32 x 32 frame buffer that nothing has drawn into.
std::vector<uint32_t> UntouchedPixels() {
    return std::vector<uint32_t>(size_t{kSize} * kSize, kUntouched);
}

// A 32 x 32 LBE update with every macroblock coded.
std::vector<uint8_t> MakeUpdate(uint32_t version) {
    quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(kSize, kSize, 0);
    quendix_test::FillSynthetic(planes, quendix_test::LbeModeWidths(kMode));
    return quendix_test::LbeStreamWriter(version, 0, kMode).EncodeUpdate(planes);
}

// The update into a fresh 32 x 32 frame buffer of pixels.
int64_t PerformLbe(const std::vector<uint8_t>& update, std::vector<uint32_t>& pixels,
                   QuendixStreambuffer* stream, QuendixRenderer* renderer,
                   QuendixDecoderLbe* decoder, QuendixLogger* logger) {
    pixels = UntouchedPixels();
    return csharp_ImageDecoderLBE_performLBE(static_cast<int32_t>(update.size()), pixels.data(),
                                             kMode, kSize, kSize, 0, 0, kSize, kSize, stream,
                                             renderer, decoder, logger);
}

// Where the client's outer perform lets the nested call happen.
enum class Callback { Read, Release, Log };

// The objects of one case: the client whose perform is under way (its
// logger, stream buffer and renderer, an LBE decoder and an ICT decoder on
// them) and another client with a decoder of its own.
class InUseTest : public ::testing::TestWithParam<Callback> {
protected:
    void SetUp() override {
        decoder = csharp_ImageDecoderLBE_createImageDecoder(client.renderer, client.stream,
                                                            client.logger, 0, 1, 0);
        ictDecoder = csharp_ImageDecoderICT_createImageDecoder(client.renderer, client.stream,
                                                               client.logger, 0, 1, 0);
        otherDecoder = csharp_ImageDecoderLBE_createImageDecoder(other.renderer, other.stream,
                                                                 other.logger, 0, 1, 0);
        ASSERT_NE(decoder, nullptr);
        ASSERT_NE(ictDecoder, nullptr);
        ASSERT_NE(otherDecoder, nullptr);
        // The pixels of the update made alone.
        other.Host().Script({ScriptedHost::Deliver(update)});
        ASSERT_EQ(
            PerformLbe(update, reference, other.stream, other.renderer, otherDecoder, other.logger),
            kDirtyRect);
        other.Host().Reset();
        client.ClearLines();
        other.ClearLines();
    }
    void TearDown() override {
        csharp_ImageDecoderLBE_deleteImageDecoder(otherDecoder);
        csharp_ImageDecoderICT_deleteImageDecoder(ictDecoder);
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
    }

    // The outer perform, with nested() called once from inside the
    // callback of the case. Returns the perform's result; lines gets every
    // line the client's logger received, in order.
    int64_t OuterPerform(const std::function<void()>& nested, std::vector<std::string>& lines) {
        bool called = false;
        auto once = [&] {
            if (!called) {
                called = true;
                nested();
            }
        };
        quendix_test::HostBehaviour own = client.Host().Behaviour();
        client.SetLog([&](const char* line) {
            lines.emplace_back(line);
            if (GetParam() == Callback::Log) {
                once();
            }
        });
        client.SetRead([&](uint8_t* buffer, int32_t size) {
            const int32_t result = own.read(buffer, size);
            if (GetParam() == Callback::Read) {
                once();
            }
            return result;
        });
        client.SetRelease([&](uint8_t* buffer, int32_t offset, int32_t count) {
            own.release(buffer, offset, count);
            if (GetParam() == Callback::Release) {
                once();
            }
        });
        // The release callback needs a tail that the decode leaves; the log
        // callback a line, here of a rectangle the decoder refuses.
        std::vector<uint8_t> bytes = update;
        bytes.insert(bytes.end(), {0x11, 0x22, 0x33});
        client.Host().Script({ScriptedHost::Deliver(bytes)});
        const uint16_t width = GetParam() == Callback::Log ? kSize + 1 : kSize;
        outerPixels = UntouchedPixels();
        const int64_t result = csharp_ImageDecoderLBE_performLBE(
            static_cast<int32_t>(bytes.size()), outerPixels.data(), kMode, kSize, kSize, 0, 0,
            width, kSize, client.stream, client.renderer, decoder, client.logger);
        client.SetLog(nullptr);
        client.SetRead(nullptr);
        client.SetRelease(nullptr);
        EXPECT_TRUE(called);
        return result;
    }

    // What the outer perform gives alone: its result, pixels and lines.
    int64_t OuterResult() const { return GetParam() == Callback::Log ? -1 : kDirtyRect; }
    std::vector<uint32_t> OuterPixels() const {
        return GetParam() == Callback::Log ? UntouchedPixels() : reference;
    }
    std::vector<std::string> OuterLines() const {
        if (GetParam() == Callback::Log) {
            return {
                "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE "
                "StreamError\n"};
        }
        return {};
    }

    // Every object works afterwards: the update through the client's own
    // objects and through the other client's.
    void ExpectEveryObjectWorks() {
        const std::pair<ExportClient*, QuendixDecoderLbe*> clients[] = {{&client, decoder},
                                                                        {&other, otherDecoder}};
        for (const auto& [owner, ownDecoder] : clients) {
            std::vector<uint32_t> pixels;
            owner->Host().Reset();
            owner->Host().Script({ScriptedHost::Deliver(update)});
            EXPECT_EQ(PerformLbe(update, pixels, owner->stream, owner->renderer, ownDecoder,
                                 owner->logger),
                      kDirtyRect);
            EXPECT_EQ(pixels, reference);
            EXPECT_EQ(owner->Lines(), std::vector<std::string>{});
            owner->Host().Reset();
        }
    }

public:
    // The objects, for the nested calls.
    const std::vector<uint8_t> update = MakeUpdate(1);
    std::vector<uint32_t> reference;
    std::vector<uint32_t> outerPixels;
    ExportClient client;
    ExportClient other;
    QuendixDecoderLbe* decoder = nullptr;
    QuendixDecoderIct* ictDecoder = nullptr;
    QuendixDecoderLbe* otherDecoder = nullptr;
};

// One call made from inside the callback: what it returns and whether its
// own outputs are as they should be.
struct NestedCall {
    const char* name;
    // Makes the call; returns its result (0 for a call without one) and
    // sets outputsRight.
    std::function<int64_t(InUseTest&, bool& outputsRight)> call;
    int64_t result;
    // The line it logs through the client's logger, or "" for none.
    std::string line;
};

// A perform on the client's decoder, and its renderer unless freeRenderer,
// with the other client's stream buffer (and renderer), which no call uses.
NestedCall PerformWithFreeObjects(const char* name, bool freeRenderer, const char* inUse) {
    return {name,
            [freeRenderer](InUseTest& t, bool& outputsRight) -> int64_t {
                std::vector<uint32_t> pixels;
                const int64_t result =
                    PerformLbe(t.update, pixels, t.other.stream,
                               freeRenderer ? t.other.renderer : t.client.renderer, t.decoder,
                               t.client.logger);
                outputsRight = pixels == UntouchedPixels() && t.other.Host().reads.empty();
                return result;
            },
            -1, InUseLine(kPerformLbe, inUse)};
}

std::vector<NestedCall> NestedCalls() {
    // A draw's output and planes: 32 x 32, every macroblock drawn.
    struct DrawBuffers {
        std::vector<uint32_t> pixels = UntouchedPixels();
        std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kSize} * kSize, 100);
        std::vector<uint8_t> chroma = std::vector<uint8_t>(size_t{kSize} * kSize, 128);
        std::vector<uint16_t> cIndex = std::vector<uint16_t>(size_t{kSize} * kSize, 3);
        std::vector<uint8_t> skipMask = std::vector<uint8_t>(4, 0);
        bool Untouched() const { return pixels == UntouchedPixels(); }
    };
    return {
        {"8-bit draw on its renderer",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             DrawBuffers b;
             const int32_t result = csharp_YCbCrRenderer_drawDataYCBCR420(
                 t.client.renderer, t.client.logger, b.pixels.data(), kSize, kSize, 0, 0, kSize,
                 kSize, kSize, b.y.data(), b.chroma.data(), b.chroma.data(), b.skipMask.data());
             outputsRight = b.Untouched();
             return result;
         },
         -1, InUseLine("csharp_YCbCrRenderer_drawDataYCBCR420", "renderer")},
        {"quantized draw on its renderer",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             DrawBuffers b;
             const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(kMode);
             const int32_t result = csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
                 t.client.renderer, t.client.logger, b.pixels.data(), kSize, kSize,
                 static_cast<uint8_t>(widths.yBits), static_cast<uint8_t>(widths.cBits), 0, 0,
                 kSize, kSize, kSize, b.y.data(), b.cIndex.data(), b.skipMask.data());
             outputsRight = b.Untouched();
             return result;
         },
         -1, InUseLine("csharp_YCbCrRenderer_drawDataYCBCR444Quantized", "renderer")},
        // The stream buffer is the first of the perform's objects.
        {"perform on its decoder and stream buffer",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             std::vector<uint32_t> pixels;
             const int64_t result = PerformLbe(t.update, pixels, t.client.stream, t.client.renderer,
                                               t.decoder, t.client.logger);
             outputsRight = pixels == UntouchedPixels();
             return result;
         },
         -1, InUseLine(kPerformLbe, "stream buffer")},
        {"ICT perform on its stream buffer and renderer",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             std::vector<uint32_t> pixels = UntouchedPixels();
             const int64_t result = csharp_ImageDecoderICT_performICT(
                 16, pixels.data(), nullptr, nullptr, nullptr, 7, kSize, kSize, 0, 0, kSize, kSize,
                 t.client.stream, t.client.renderer, t.ictDecoder, t.client.logger);
             outputsRight = pixels == UntouchedPixels();
             return result;
         },
         -1, InUseLine("csharp_ImageDecoderICT_performICT", "stream buffer")},
        // Objects not in use that come before the one in use are marked and
        // given back: the other client's stream buffer and renderer work
        // afterwards.
        PerformWithFreeObjects("perform on its renderer and decoder with a free stream buffer",
                               false, "renderer"),
        PerformWithFreeObjects("perform on its decoder with a free stream buffer and renderer",
                               true, "decoder"),
        // A setter that found its renderer free would change the pixels of
        // every later draw; ExpectEveryObjectWorks would see it.
        {"setters on its renderer",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             csharp_YCbCrRenderer_setContrastEnhance(t.client.renderer, 80);
             csharp_ImageDecoderICT_setContrastEnhance(t.client.renderer, 60);
             csharp_ImageDecoderLBE_setContrastEnhance(t.client.renderer, 40);
             csharp_YCbCrRenderer_setClientPostprocessingEnabled(t.client.renderer, true);
             csharp_ImageDecoderICT_setClientPostprocessingEnabled(t.client.renderer, true);
             csharp_ImageDecoderLBE_setClientPostprocessingEnabled(t.client.renderer, true);
             outputsRight = true;
             return 0;
         },
         0, ""},
        // A delete that went ahead would free what the outer perform still
        // uses (AddressSanitizer) or leave the later calls on freed objects.
        {"deletes of its decoder, stream buffer, renderer and logger",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             csharp_ImageDecoderLBE_deleteImageDecoder(t.decoder);
             csharp_NativeImageDecodingHelper_deleteStreambuffer(t.client.stream);
             csharp_NativeImageDecodingHelper_deleteRCRenderer(t.client.renderer);
             csharp_NativeImageDecodingHelper_deleteLogger(t.client.logger);
             outputsRight = true;
             return 0;
         },
         0, ""},
        // Objects that share nothing with the perform under way serve the
        // nested call as any other.
        {"perform on another decoder with its own objects",
         [](InUseTest& t, bool& outputsRight) -> int64_t {
             std::vector<uint32_t> pixels;
             t.other.Host().Script({ScriptedHost::Deliver(t.update)});
             const int64_t result = PerformLbe(t.update, pixels, t.other.stream, t.other.renderer,
                                               t.otherDecoder, t.other.logger);
             outputsRight = pixels == t.reference && t.other.Host().reads.size() == 1;
             t.other.Host().Reset();
             return result;
         },
         kDirtyRect, ""},
    };
}

}  // namespace

TEST_P(InUseTest, CallsFromInsideACallbackOnItsObjectsAreRefused) {
    for (const NestedCall& nested : NestedCalls()) {
        SCOPED_TRACE(nested.name);
        std::vector<std::string> lines;
        int64_t nestedResult = 0;
        bool outputsRight = false;
        size_t readsBefore = 0;
        size_t readsAfter = 0;
        size_t releasesBefore = 0;
        size_t releasesAfter = 0;
        const int64_t result = OuterPerform(
            [&] {
                readsBefore = client.Host().reads.size();
                releasesBefore = client.Host().releases.size();
                nestedResult = nested.call(*this, outputsRight);
                readsAfter = client.Host().reads.size();
                releasesAfter = client.Host().releases.size();
            },
            lines);
        EXPECT_EQ(nestedResult, nested.result);
        EXPECT_TRUE(outputsRight);
        // The nested call called none of the client's callbacks (but the
        // log callback for its own line).
        EXPECT_EQ(readsAfter, readsBefore);
        EXPECT_EQ(releasesAfter, releasesBefore);

        // The outer perform gave exactly what it gives alone; the nested
        // call's line, if any, came in while it was under way.
        EXPECT_EQ(result, OuterResult());
        EXPECT_EQ(outerPixels, OuterPixels());
        std::vector<std::string> expectedLines = OuterLines();
        if (!nested.line.empty()) {
            expectedLines.insert(
                GetParam() == Callback::Log ? expectedLines.end() : expectedLines.begin(),
                nested.line);
        }
        EXPECT_EQ(lines, expectedLines);
        ExpectEveryObjectWorks();
    }
}

INSTANTIATE_TEST_SUITE_P(FromEachCallback, InUseTest,
                         ::testing::Values(Callback::Read, Callback::Release, Callback::Log),
                         [](const ::testing::TestParamInfo<Callback>& info) {
                             return info.param == Callback::Read      ? std::string("Read")
                                    : info.param == Callback::Release ? std::string("Release")
                                                                      : std::string("Log");
                         });

namespace {

// Two decoders, each with a client of its own, that share one object: the
// renderer or the stream buffer. Two threads perform on them at once; each
// call gives either exactly what it gives alone or -1 with the in-use line,
// its frame buffer untouched. One overlap is forced first; the rest is left
// to the threads.
void RunTwoThreadsSharing(bool shareRenderer) {
    const std::vector<uint8_t> update = MakeUpdate(2);
    ExportClient first;
    ExportClient second;
    QuendixRenderer* secondRenderer = shareRenderer ? first.renderer : second.renderer;
    QuendixStreambuffer* secondStream = shareRenderer ? second.stream : first.stream;
    QuendixDecoderLbe* firstDecoder = csharp_ImageDecoderLBE_createImageDecoder(
        first.renderer, first.stream, first.logger, 2, 2, 0);
    QuendixDecoderLbe* secondDecoder = csharp_ImageDecoderLBE_createImageDecoder(
        secondRenderer, secondStream, second.logger, 2, 2, 0);
    ASSERT_NE(firstDecoder, nullptr);
    ASSERT_NE(secondDecoder, nullptr);

    // Each thread's perform reads the update once, then the end of the data,
    // whichever stream buffer it reads through. The first perform of the
    // first thread waits inside its read until the second thread's first
    // perform has been refused.
    thread_local bool delivered = false;
    quendix_test::Gate firstInside;
    quendix_test::Gate secondRefused;
    std::atomic<bool> holdFirst{true};
    auto read = [&](uint8_t* buffer, int32_t size) -> int32_t {
        if (delivered || size < static_cast<int32_t>(update.size())) {
            return 0;
        }
        delivered = true;
        std::copy(update.begin(), update.end(), buffer);
        if (holdFirst.exchange(false)) {
            firstInside.Open();
            secondRefused.Wait();
        }
        return static_cast<int32_t>(update.size());
    };
    first.SetRead(read);
    second.SetRead(read);

    std::vector<uint32_t> reference;
    holdFirst = false;
    delivered = false;
    ASSERT_EQ(
        PerformLbe(update, reference, first.stream, first.renderer, firstDecoder, first.logger),
        kDirtyRect);
    holdFirst = true;
    first.ClearLines();
    second.ClearLines();

    const int kCalls = 200;
    struct Outcome {
        int64_t result;
        bool pixelsRight;
    };
    // kCalls performs; afterFirst() once the first has returned.
    auto run = [&](QuendixStreambuffer* stream, QuendixRenderer* renderer,
                   QuendixDecoderLbe* decoder, QuendixLogger* logger, std::vector<Outcome>& out,
                   const std::function<void()>& afterFirst) {
        std::vector<uint32_t> pixels;
        for (int i = 0; i < kCalls; ++i) {
            delivered = false;
            const int64_t result = PerformLbe(update, pixels, stream, renderer, decoder, logger);
            const bool pixelsRight =
                result == -1 ? pixels == UntouchedPixels() : pixels == reference;
            out.push_back({result, pixelsRight});
            if (i == 0) {
                afterFirst();
            }
        }
    };
    std::vector<Outcome> firstOutcomes;
    std::vector<Outcome> secondOutcomes;
    std::thread firstThread([&] {
        run(first.stream, first.renderer, firstDecoder, first.logger, firstOutcomes, [] {});
    });
    firstInside.Wait();
    std::thread secondThread([&] {
        run(secondStream, secondRenderer, secondDecoder, second.logger, secondOutcomes,
            [&] { secondRefused.Open(); });
    });
    firstThread.join();
    secondThread.join();

    // The forced overlap: the first thread's call went through, the
    // second's was refused.
    ASSERT_EQ(firstOutcomes.size(), size_t{kCalls});
    ASSERT_EQ(secondOutcomes.size(), size_t{kCalls});
    EXPECT_EQ(firstOutcomes[0].result, kDirtyRect);
    EXPECT_EQ(secondOutcomes[0].result, -1);
    const std::string object = shareRenderer ? "renderer" : "stream buffer";
    for (auto* side : {&first, &second}) {
        const std::vector<Outcome>& outcomes = side == &first ? firstOutcomes : secondOutcomes;
        size_t refused = 0;
        for (const Outcome& outcome : outcomes) {
            EXPECT_TRUE(outcome.result == kDirtyRect || outcome.result == -1) << outcome.result;
            EXPECT_TRUE(outcome.pixelsRight);
            refused += outcome.result == -1 ? 1 : 0;
        }
        // One in-use line per refused call, and nothing else.
        const std::vector<std::string> lines = side->Lines();
        EXPECT_EQ(lines.size(), refused);
        EXPECT_EQ(static_cast<size_t>(
                      std::count(lines.begin(), lines.end(), InUseLine(kPerformLbe, object))),
                  lines.size());
    }

    csharp_ImageDecoderLBE_deleteImageDecoder(secondDecoder);
    csharp_ImageDecoderLBE_deleteImageDecoder(firstDecoder);
}

}  // namespace

TEST(InUseTwoThreadsTest, TwoDecodersSharingARenderer) {
    RunTwoThreadsSharing(true);
}

TEST(InUseTwoThreadsTest, TwoDecodersSharingAStreamBuffer) {
    RunTwoThreadsSharing(false);
}
