// What a client gets back: buffers sized for far more than arrives cost only
// the bytes that arrive, and a decoder that met a huge frame keeps nothing
// of it once the frame is small again. Measured as the process's resident
// size, in the plain build only: a sanitizer's allocator keeps freed memory
// resident and poisons fresh blocks by writing them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/export_client.h"
#include "tests/support/lbe_stream_writer.h"

#if defined(_WIN32)
#include <windows.h>
// (after windows.h, which it needs)
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace {

using quendix_test::ExportClient;
using quendix_test::ScriptedHost;

// The resident size of this process in bytes, or -1 when it cannot be read.
int64_t ResidentBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        return -1;
    }
    return static_cast<int64_t>(counters.WorkingSetSize);
#else
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    long pages = 0;
    long resident = -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

// "A few MB": far below any of the sizes involved (gigabytes), far above
// what the objects and the small updates themselves take.
const int64_t kSlack = 8 << 20;

const uint16_t kWidth = 64;
const uint16_t kHeight = 48;
const uint32_t kMode = 9;

// One LBE client: logger, stream buffer, renderer and a pooled version-2
// decoder (its jobs' bytes go through the staging buffer), and a 64 x 48
// update with every macroblock coded.
class ResidentMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(QUENDIX_SANITIZED)
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory resident";
#endif
        if (ResidentBytes() < 0) {
            GTEST_SKIP() << "no resident size on this platform";
        }
        decoder = csharp_ImageDecoderLBE_createImageDecoder(client.renderer, client.stream,
                                                            client.logger, 2, 2, 0);
        ASSERT_NE(decoder, nullptr);
        quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(kWidth, kHeight, 0);
        quendix_test::FillSynthetic(planes, quendix_test::LbeModeWidths(kMode));
        update = quendix_test::LbeStreamWriter(2, 0, kMode).EncodeUpdate(planes);
        client.ClearLines();
    }
    void TearDown() override {
        csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
    }

    // The update into the top-left corner of a frame of the given size,
    // asking the read callback for byteCount bytes.
    int64_t Perform(int32_t byteCount, uint16_t frameWidth, uint16_t frameHeight) {
        client.Host().Script({ScriptedHost::Deliver(update)});
        pixels.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        return csharp_ImageDecoderLBE_performLBE(byteCount, pixels.data(), kMode, frameWidth,
                                                 frameHeight, 0, 0, kWidth, kHeight, client.stream,
                                                 client.renderer, decoder, client.logger);
    }
    int32_t UpdateBytes() const {
        return static_cast<int32_t>(update.size());
    }

    ExportClient client;
    QuendixDecoderLbe* decoder = nullptr;
    std::vector<uint8_t> update;
    std::vector<uint32_t> pixels;
};

const int64_t kDirtyRect = (int64_t{kWidth} << 16) | kHeight;

}  // namespace

// The stream buffer grows to the largest byte count asked for (2 GiB here)
// and keeps that size, but only the bytes the client delivers are touched.
TEST_F(ResidentMemoryTest, AHugeByteCountCostsOnlyTheBytesDelivered) {
    ASSERT_EQ(Perform(UpdateBytes(), kWidth, kHeight), kDirtyRect);
    const std::vector<uint32_t> expected = pixels;
    const int64_t before = ResidentBytes();

    ASSERT_EQ(Perform(INT32_MAX, kWidth, kHeight), kDirtyRect);
    EXPECT_EQ(pixels, expected);
    EXPECT_LT(ResidentBytes() - before, kSlack) << "grown by " << (ResidentBytes() - before);
    // The buffer kept its size: the next update asks for the same count
    // again without growing anything.
    ASSERT_EQ(Perform(INT32_MAX - 1, kWidth, kHeight), kDirtyRect);
    EXPECT_LT(ResidentBytes() - before, kSlack) << "grown by " << (ResidentBytes() - before);
    EXPECT_TRUE(client.Lines().empty());
}

// A 65535 x 32767 frame sizes planes of 2.5 GiB and a staging buffer of
// 1 GiB; the update touches a small corner of them. Back at 64 x 48, the
// decoder holds what that frame needs and no more.
TEST_F(ResidentMemoryTest, AHugeFrameLeavesNothingBehindOnceTheFrameIsSmall) {
    ASSERT_EQ(Perform(UpdateBytes(), kWidth, kHeight), kDirtyRect);
    const std::vector<uint32_t> expected = pixels;
    const int64_t before = ResidentBytes();

    ASSERT_EQ(Perform(UpdateBytes(), 65535, 32767), kDirtyRect);
    EXPECT_EQ(pixels, expected);
    EXPECT_LT(ResidentBytes() - before, kSlack) << "grown by " << (ResidentBytes() - before);

    ASSERT_EQ(Perform(UpdateBytes(), kWidth, kHeight), kDirtyRect);
    EXPECT_EQ(pixels, expected);
    EXPECT_LT(ResidentBytes() - before, kSlack) << "grown by " << (ResidentBytes() - before);
    EXPECT_TRUE(client.Lines().empty());
}
