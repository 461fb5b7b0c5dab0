#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/inverse_transform/inverse_ict_factory.h"
#include "tests/support/export_client.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/recording_logger.h"
#include "tests/support/update_stream_writer.h"

namespace {

using quendix_test::ExportClient;
using quendix_test::IctPlanes;
using quendix_test::IctStreamWriter;
using quendix_test::ScriptedHost;

const char kFormatPrefix[] = "ImageDecoderException occured in csharp_ImageDecoderICT_performICT ";
const uint32_t kUntouched = 0xDEADBEEF;

// A natural picture written as one update that codes every macroblock.
struct Written {
    std::vector<uint8_t> bytes;
    IctPlanes expected;  // the planes the decoder makes of it
};

Written WritePicture(uint32_t version, uint32_t format, uint16_t width, uint16_t height,
                     uint32_t quality = 7) {
    IctPlanes picture = quendix_test::MakeIctPlanes(width, height, format);
    quendix_test::FillNatural(picture, 11);
    IctStreamWriter writer(version, format, quality);
    Written w{writer.EncodeUpdate(picture), quendix_test::MakeIctPlanes(width, height, format)};
    // Every transform variant gives the same samples for the writer's
    // levels, which stay far inside the 16-bit range; the fastest one
    // stands for the decoder's.
    quendix_test::RecordingLogger logger;
    writer.Reconstruct(
        w.expected,
        *Velmora::quendix::InverseTransform::InverseIct::CreateInverseIct(&logger, true));
    return w;
}

// The objects of an ICT client, and its calls.
class IctExportsTest : public ::testing::Test {
protected:
    void TearDown() override { csharp_ImageDecoderICT_deleteImageDecoder(decoder); }

    std::vector<std::string> lines() const { return client.Lines(); }
    ScriptedHost& host() { return client.Host(); }

    void CreateDecoder(int32_t threads, int32_t version, int32_t chromaFormat) {
        csharp_ImageDecoderICT_deleteImageDecoder(decoder);
        decoder = csharp_ImageDecoderICT_createImageDecoder(
            client.renderer, client.stream, client.logger, threads, version, chromaFormat);
        client.ClearLines();
    }

    // One update of the whole width x height frame into pixels (or, with
    // planes set, into y, cb and cr), served by one read of bytes.
    int64_t Perform(const std::vector<uint8_t>& bytes, uint16_t width, uint16_t height,
                    bool planes = false, uint32_t flags = 7) {
        host().Reset();
        host().Script({ScriptedHost::Deliver(bytes)});
        client.ClearLines();
        pixels.assign(static_cast<size_t>(width) * height, kUntouched);
        return csharp_ImageDecoderICT_performICT(
            static_cast<int32_t>(bytes.size()), planes ? nullptr : pixels.data(),
            planes ? y.data() : nullptr, planes ? cb.data() : nullptr, planes ? cr.data() : nullptr,
            flags, width, height, 0, 0, width, height, client.stream, client.renderer, decoder,
            client.logger);
    }

    // What the renderer draws of planes at contrast 0, through the draw
    // export of the format.
    std::vector<uint32_t> Drawn(IctPlanes planes) {
        ExportClient other;
        std::vector<uint32_t> out(static_cast<size_t>(planes.width) * planes.height, kUntouched);
        std::vector<uint8_t> mask(planes.width / 16 * (planes.height / 16), 0);
        const uint16_t w = static_cast<uint16_t>(planes.width);
        const uint16_t h = static_cast<uint16_t>(planes.height);
        const auto draw = planes.chromaFormat == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420
                          : planes.chromaFormat == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422
                                                     : csharp_YCbCrRenderer_drawDataYCBCR444;
        EXPECT_EQ(draw(other.renderer, other.logger, out.data(), w, h, 0, 0, w, h, w,
                       planes.y.data(), planes.cb.data(), planes.cr.data(), mask.data()),
                  0);
        return out;
    }

    ExportClient client;
    QuendixDecoderIct* decoder = nullptr;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> y, cb, cr;
};

TEST_F(IctExportsTest, NullHandlesGiveMinusOneWithoutAnyCall) {
    CreateDecoder(0, 1, 0);
    const Written w = WritePicture(1, 0, 16, 16);
    host().Script({ScriptedHost::Deliver(w.bytes)});
    const int32_t n = static_cast<int32_t>(w.bytes.size());
    pixels.assign(256, kUntouched);
    QuendixStreambuffer* s = client.stream;
    QuendixRenderer* r = client.renderer;
    EXPECT_EQ(
        csharp_ImageDecoderICT_performICT(n, pixels.data(), nullptr, nullptr, nullptr, 7, 16, 16, 0,
                                          0, 16, 16, nullptr, r, decoder, client.logger),
        -1);
    EXPECT_EQ(
        csharp_ImageDecoderICT_performICT(n, pixels.data(), nullptr, nullptr, nullptr, 7, 16, 16, 0,
                                          0, 16, 16, s, nullptr, decoder, client.logger),
        -1);
    EXPECT_EQ(csharp_ImageDecoderICT_performICT(n, pixels.data(), nullptr, nullptr, nullptr, 7, 16,
                                                16, 0, 0, 16, 16, s, r, nullptr, client.logger),
              -1);
    EXPECT_TRUE(host().reads.empty());
    EXPECT_TRUE(host().releases.empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(pixels, std::vector<uint32_t>(256, kUntouched));
    csharp_ImageDecoderICT_deleteImageDecoder(nullptr);
}

TEST_F(IctExportsTest, DecodesEveryFormatIntoArgbAndReleasesTheUnconsumedTail) {
    for (int32_t format : {0, 1, 2}) {
        for (int32_t threads : {0, 4}) {
            CreateDecoder(threads, 2, format);
            Written w = WritePicture(2, static_cast<uint32_t>(format), 64, 32);
            // After the last macroblock the decoder reads one more skip-run
            // code, which the writer leaves to the zero bytes past the end:
            // in version 2 it begins at a byte, so a zero byte carries it.
            const std::vector<uint8_t> tail = {0x11, 0x22, 0x33};
            std::vector<uint8_t> update = w.bytes;
            update.push_back(0x00);
            update.insert(update.end(), tail.begin(), tail.end());
            const std::string what =
                "format " + std::to_string(format) + ", " + std::to_string(threads) + " workers";
            EXPECT_EQ(Perform(update, 64, 32), (int64_t{64} << 16) | 32) << what;
            EXPECT_TRUE(lines().empty()) << what;
            ASSERT_EQ(host().reads.size(), 1u) << what;
            EXPECT_EQ(host().reads[0].size, static_cast<int32_t>(update.size())) << what;
            ASSERT_EQ(host().releases.size(), 1u) << what;
            EXPECT_EQ(host().releases[0].bytes, tail) << what;
            EXPECT_EQ(pixels, Drawn(w.expected)) << what;
        }
    }
}

TEST_F(IctExportsTest, PlaneOutputsAreUnstretchedCopiesAndNullOnesStayUntouched) {
    CreateDecoder(0, 1, 0);
    csharp_ImageDecoderICT_setContrastEnhance(client.renderer, 100);
    const Written w = WritePicture(1, 0, 32, 32);
    y.assign(32 * 32, 0);
    cb.assign(16 * 16, 0);
    cr.assign(16 * 16, 0);
    EXPECT_EQ(Perform(w.bytes, 32, 32, true), (int64_t{32} << 16) | 32);
    EXPECT_EQ(pixels, std::vector<uint32_t>(32 * 32, kUntouched));
    EXPECT_EQ(y, w.expected.y);
    EXPECT_EQ(cb, w.expected.cb);
    EXPECT_EQ(cr, w.expected.cr);

    // The next call sets only a frame buffer: the planes of the earlier call
    // are no output any more.
    std::fill(y.begin(), y.end(), 7);
    EXPECT_EQ(Perform(w.bytes, 32, 32, false), (int64_t{32} << 16) | 32);
    EXPECT_EQ(y, std::vector<uint8_t>(32 * 32, 7));
    EXPECT_NE(pixels[0], kUntouched);
}

TEST_F(IctExportsTest, AllUnchangedDrawsNothingAndStillFinishes) {
    CreateDecoder(0, 1, 0);
    quendix_test::UpdateStreamWriter writer(1);
    writer.End();
    std::vector<uint8_t> update = writer.Bytes();
    update.push_back(0xAA);
    EXPECT_EQ(Perform(update, 32, 16), 0);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(pixels, std::vector<uint32_t>(32 * 16, kUntouched));
    ASSERT_EQ(host().releases.size(), 1u);
    EXPECT_EQ(host().releases[0].bytes, std::vector<uint8_t>{0xAA});
}

TEST_F(IctExportsTest, StreamFaultsGiveMinusOneAndExactlyOneLine) {
    const Written w = WritePicture(1, 0, 32, 16);
    quendix_test::UpdateStreamWriter bad(1);
    quendix_test::BitWriter invalid;
    quendix_test::PutIctInvalidLumaDc(invalid);
    for (int i = 0; i < 40; ++i) {
        invalid.Put(0x5A, 8);
    }
    bad.Coded(invalid);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"symbol 12", bad.Bytes(), "StreamError"},
        {"truncated", quendix_test::Truncated(w.bytes, w.bytes.size() / 2),
         "Stream has no more bytes!"},
    };
    for (const Case& c : cases) {
        CreateDecoder(0, 1, 0);
        EXPECT_EQ(Perform(c.bytes, 32, 16), -1) << c.what;
        ASSERT_EQ(lines().size(), 1u) << c.what;
        EXPECT_EQ(lines()[0], std::string(kFormatPrefix) + c.message + "\n") << c.what;
        EXPECT_EQ(pixels, std::vector<uint32_t>(32 * 16, kUntouched)) << c.what;
    }
    // The symbol-12 block stops the decoder 10 bits in: the rest of the
    // chunk goes back to the client.
    CreateDecoder(0, 1, 0);
    EXPECT_EQ(Perform(bad.Bytes(), 32, 16), -1);
    ASSERT_EQ(host().releases.size(), 1u);
    EXPECT_EQ(host().releases[0].offset + host().releases[0].count,
              static_cast<int32_t>(bad.Bytes().size()));
    EXPECT_LE(host().releases[0].offset, 4);
}

TEST_F(IctExportsTest, ContrastSetterOfTheIctFamilyActsOnTheRendererGiven) {
    const Written w = WritePicture(1, 0, 32, 32);
    CreateDecoder(0, 1, 0);
    ASSERT_EQ(Perform(w.bytes, 32, 32), (int64_t{32} << 16) | 32);
    const std::vector<uint32_t> plain = pixels;

    csharp_ImageDecoderICT_setContrastEnhance(client.renderer, 50);
    ASSERT_EQ(Perform(w.bytes, 32, 32), (int64_t{32} << 16) | 32);
    EXPECT_NE(pixels, plain);

    // The same level through the renderer family's setter on another
    // renderer draws the same pixels from the same planes.
    ExportClient other;
    csharp_YCbCrRenderer_setContrastEnhance(other.renderer, 50);
    IctPlanes planes = w.expected;
    std::vector<uint32_t> out(32 * 32, kUntouched);
    std::vector<uint8_t> mask(4, 0);
    ASSERT_EQ(csharp_YCbCrRenderer_drawDataYCBCR420(
                  other.renderer, other.logger, out.data(), 32, 32, 0, 0, 32, 32, 32,
                  planes.y.data(), planes.cb.data(), planes.cr.data(), mask.data()),
              0);
    EXPECT_EQ(pixels, out);
}

TEST_F(IctExportsTest, FramesOfTwoToTheThirtyOnePixelsAreRefused) {
    CreateDecoder(0, 1, 0);
    const Written w = WritePicture(1, 0, 16, 16);
    host().Script({ScriptedHost::Deliver(w.bytes)});
    pixels.assign(256, kUntouched);
    EXPECT_EQ(
        csharp_ImageDecoderICT_performICT(static_cast<int32_t>(w.bytes.size()), pixels.data(),
                                          nullptr, nullptr, nullptr, 7, 65535, 65535, 0, 0, 16, 16,
                                          client.stream, client.renderer, decoder, client.logger),
        -1);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("csharp_ImageDecoderICT_performICT"), std::string::npos);
    EXPECT_EQ(pixels, std::vector<uint32_t>(256, kUntouched));
    // The next call with a frame that fits allocates again and decodes.
    EXPECT_EQ(Perform(w.bytes, 16, 16), (int64_t{16} << 16) | 16);
}

// The ICT exports refuse a client's mistakes as the LBE ones do (they share
// the create and perform frames): one case of each kind through them.
TEST_F(IctExportsTest, ClientMistakesAreRefused) {
    const std::string create = "Exception occured in csharp_ImageDecoderICT_createImageDecoder ";
    // A thread count above the pool's limit, version 2: the threading line,
    // then the refusal, and no handle. Below version 2 any count works.
    client.ClearLines();
    EXPECT_EQ(csharp_ImageDecoderICT_createImageDecoder(client.renderer, client.stream,
                                                        client.logger, -1, 2, 0),
              nullptr);
    // (After the transform's variant line, which names the processor's.)
    const std::vector<std::string> created = lines();
    ASSERT_GE(created.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(created.end() - 2, created.end()),
              (std::vector<std::string>{
                  "Using multithreaded parallel ICT decoder with 4294967295 threads.",
                  create + "thread count 4294967295 above the limit of 1024\n"}));
    EXPECT_EQ(
        csharp_ImageDecoderICT_createImageDecoder(nullptr, client.stream, client.logger, 0, 1, 0),
        nullptr);
    CreateDecoder(-1, 1, 0);
    ASSERT_NE(decoder, nullptr);

    const Written w = WritePicture(1, 0, 32, 32);
    const int32_t n = static_cast<int32_t>(w.bytes.size());
    const std::string perform = "csharp_ImageDecoderICT_performICT ";
    ExportClient other;
    struct Case {
        const char* what;
        int32_t byteCount;
        uint16_t x, y;
        QuendixStreambuffer* stream;
        QuendixRenderer* renderer;
        std::string line;
    };
    const Case cases[] = {
        {"another renderer", n, 0, 0, client.stream, other.renderer,
         "Error occured in " + perform + "renderer is not the decoder's own\n"},
        {"another stream buffer", n, 0, 0, other.stream, client.renderer,
         "Error occured in " + perform + "stream buffer is not the decoder's own\n"},
        {"negative byte count", -1, 0, 0, client.stream, client.renderer,
         "Exception occured in " + perform +
             "StreambufferCSharp::Prepare: size beyond the buffer's maximum\n"},
        {"right edge past 65,535", n, 65519, 0, client.stream, client.renderer,
         std::string(kFormatPrefix) + "StreamError\n"},
    };
    for (const Case& c : cases) {
        host().Reset();
        host().Script({ScriptedHost::Deliver(w.bytes)});
        client.ClearLines();
        pixels.assign(32 * 32, kUntouched);
        EXPECT_EQ(csharp_ImageDecoderICT_performICT(c.byteCount, pixels.data(), nullptr, nullptr,
                                                    nullptr, 7, 32, 32, c.x, c.y, 32, 32, c.stream,
                                                    c.renderer, decoder, client.logger),
                  -1)
            << c.what;
        EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(pixels, std::vector<uint32_t>(32 * 32, kUntouched)) << c.what;
    }
    // A null logger: the object works and its lines are dropped.
    EXPECT_EQ(csharp_ImageDecoderICT_performICT(n, pixels.data(), nullptr, nullptr, nullptr, 7, 32,
                                                32, 65519, 0, 32, 32, client.stream,
                                                client.renderer, decoder, nullptr),
              -1);
    EXPECT_EQ(Perform(w.bytes, 32, 32), (int64_t{32} << 16) | 32);
}

}  // namespace
