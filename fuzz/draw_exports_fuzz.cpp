// Drives the six client draws through the exported functions only, as the
// managed client does: planes with arbitrary samples and index values (also
// beyond their widths), masks, strides (just above the width, far above it up
// to 65,535, and ones that must be refused: negative, below the width, 65,536
// and more), contrast levels and post-processing, with the plain, SSE2 and
// AVX2 variants (converter, post-processing, quantized pixel step) forced in
// turn, and now and then a null renderer. Buffers are sized exactly for what
// the call describes (for a refused stride, for the width), so any access
// outside them is a sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/cpu_features.h"
#include "tests/support/export_client.h"

namespace {

// The feature limits that force the plain, SSE2 and AVX2 variants.
const uint16_t kVariantLimits[] = {0x0000, Velmora::quendix::kCpuFeatureSse2, 0xFFFF};

template <typename T>
std::vector<T> Plane(FuzzedDataProvider& input, size_t count) {
    std::vector<T> plane(count, static_cast<T>(count));
    for (size_t i = 0; i < count && input.remaining_bytes() != 0; ++i) {
        plane[i] = input.ConsumeIntegral<T>();
    }
    return plane;
}

// The client's stride: mostly a little above the width, sometimes far above
// it, sometimes one that the draws refuse.
int32_t ChooseStride(FuzzedDataProvider& input, uint16_t width) {
    switch (input.ConsumeIntegralInRange(0, 15)) {
        case 0:
            return width + input.ConsumeIntegralInRange<int32_t>(17, 4096);
        case 1:
            return 0xFFFF - input.ConsumeIntegralInRange<int32_t>(0, 16);
        case 2:
            return input.ConsumeIntegral<int32_t>();
        case 3:
            return width - input.ConsumeIntegralInRange<int32_t>(1, 64);
        case 4:
            return 0x10000 + input.ConsumeIntegralInRange<int32_t>(0, 0x10000);
        default:
            return width + 2 * input.ConsumeIntegralInRange<int32_t>(0, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Velmora::quendix::SetCpuFeatureLimitForTesting(
        kVariantLimits[input.ConsumeIntegralInRange(0, 2)]);

    quendix_test::ExportClient client(quendix_test::ClientObjects::DrawingOnly());
    QuendixLogger* const logger = client.logger;
    QuendixRenderer* const renderer = client.renderer;

    const int format = input.ConsumeIntegralInRange(0, 2);  // 4:2:0, 4:2:2, 4:4:4
    const bool quantized = input.ConsumeBool();
    // Mostly whole macroblocks; sometimes sides that are not multiples of 16.
    const bool ragged = input.ConsumeIntegralInRange(0, 7) == 0;
    const uint16_t width = ragged ? input.ConsumeIntegralInRange<uint16_t>(0, 80)
                                  : 16 * input.ConsumeIntegralInRange<uint16_t>(0, 6);
    const int32_t stride = ChooseStride(input, width);
    const bool refusedStride = stride < width || stride > 0xFFFF;
    // The planes are laid out with the stride the call gives, or, when it is
    // refused, with the width: nothing may be read through a refused one.
    const size_t planeStride = refusedStride ? width : static_cast<size_t>(stride);
    // Far strides make large planes: fewer rows for them keep each run short.
    const bool farStride = planeStride > 4096;
    const uint16_t height = ragged
                                ? input.ConsumeIntegralInRange<uint16_t>(0, farStride ? 32 : 80)
                                : 16 * input.ConsumeIntegralInRange<uint16_t>(0, farStride ? 2 : 6);
    const uint16_t x = input.ConsumeIntegral<uint16_t>();
    const uint16_t y = input.ConsumeIntegral<uint16_t>();
    const uint16_t frameWidth = input.ConsumeIntegral<uint16_t>();
    const uint16_t frameHeight = input.ConsumeIntegral<uint16_t>();

    csharp_YCbCrRenderer_setContrastEnhance(renderer, input.ConsumeIntegralInRange(-5, 110));
    csharp_YCbCrRenderer_setClientPostprocessingEnabled(renderer, input.ConsumeBool());

    const size_t chromaStride = format == 2 ? planeStride : planeStride / 2;
    const size_t chromaRows = format == 0 ? height / 2 : height;
    const size_t macroblocks = static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16);
    std::vector<uint8_t> mask(macroblocks);
    for (auto& byte : mask) {
        byte = input.remaining_bytes() ? (input.ConsumeIntegralInRange(0, 3) == 0) : 0;
    }
    const bool withFrameBuffer = input.ConsumeIntegralInRange(0, 9) != 0;
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
    uint32_t* frameBuffer = withFrameBuffer ? frame.data() : nullptr;
    QuendixRenderer* drawRenderer = input.ConsumeIntegralInRange(0, 31) == 0 ? nullptr : renderer;
    std::vector<uint8_t> lumaBefore;

    int32_t result;
    bool lumaUnchanged = false;
    client.ClearLines();
    if (quantized) {
        const uint8_t yBits = input.ConsumeIntegralInRange<uint8_t>(0, 9);
        const uint8_t cBits = input.ConsumeIntegralInRange<uint8_t>(0, 9);
        auto yIndex = Plane<uint8_t>(input, planeStride * height);
        lumaBefore = yIndex;
        auto cIndex = Plane<uint16_t>(input, chromaStride * chromaRows);
        const auto draw = format == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420Quantized
                          : format == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422Quantized
                                        : csharp_YCbCrRenderer_drawDataYCBCR444Quantized;
        result = draw(drawRenderer, logger, frameBuffer, frameWidth, frameHeight, yBits, cBits, x,
                      y, width, height, stride, yIndex.data(), cIndex.data(), mask.data());
        lumaUnchanged = yIndex == lumaBefore;
    } else {
        auto yPlane = Plane<uint8_t>(input, planeStride * height);
        lumaBefore = yPlane;
        auto cbPlane = Plane<uint8_t>(input, chromaStride * chromaRows);
        auto crPlane = Plane<uint8_t>(input, chromaStride * chromaRows);
        const auto draw = format == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420
                          : format == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422
                                        : csharp_YCbCrRenderer_drawDataYCBCR444;
        result = draw(drawRenderer, logger, frameBuffer, frameWidth, frameHeight, x, y, width,
                      height, stride, yPlane.data(), cbPlane.data(), crPlane.data(), mask.data());
        lumaUnchanged = yPlane == lumaBefore;
    }
    // A draw either succeeds silently or fails with exactly one line.
    const size_t lines = client.Lines().size();
    if (drawRenderer != nullptr && !((result == 0 && lines == 0) || (result == -1 && lines == 1))) {
        std::abort();
    }
    // A null renderer draws nothing and logs nothing; a refused stride draws
    // nothing either, and the contrast step rewrote no luma sample.
    const bool untouched =
        lumaUnchanged && std::all_of(frame.begin(), frame.end(), [](uint32_t p) { return p == 0; });
    if (drawRenderer == nullptr && !(result == -1 && lines == 0 && untouched)) {
        std::abort();
    }
    if (drawRenderer != nullptr && refusedStride && !(result == -1 && untouched)) {
        std::abort();
    }
    // A masked macroblock keeps what the client had in the buffer (zeros).
    if (withFrameBuffer && width % 16 == 0 && height % 16 == 0) {
        for (size_t r = 0; r < height; ++r) {
            for (size_t c = 0; c < width; ++c) {
                if (mask[(width / 16) * (r / 16) + c / 16] && frame[r * width + c] != 0) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
