// Drives the six client draws through the exported functions only, as the
// managed client does: planes with arbitrary samples and index values (also
// beyond their widths), masks, strides, contrast levels and post-processing,
// with the plain, SSE2 and AVX2 variants (converter, post-processing,
// quantized pixel step) forced in turn. Buffers are sized
// exactly for what the call describes, so any access outside them is a
// sanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/cpu_features.h"

namespace {

unsigned g_logLines = 0;

void CountLine(const char*) {
    ++g_logLines;
}

// The feature limits that force the plain, SSE2 and AVX2 variants.
const uint16_t kVariantLimits[] = {0x0000, Velmora::quendix::kCpuFeatureSse2, 0xFFFF};

template <typename T>
std::vector<T> Plane(FuzzedDataProvider& input, size_t count) {
    std::vector<T> plane(count);
    for (auto& value : plane) {
        value = input.remaining_bytes() ? input.ConsumeIntegral<T>() : static_cast<T>(count);
    }
    return plane;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Velmora::quendix::SetCpuFeatureLimitForTesting(
        kVariantLimits[input.ConsumeIntegralInRange(0, 2)]);

    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(CountLine);
    QuendixRenderer* renderer = csharp_NativeImageDecodingHelper_createRCRenderer(logger);

    const int format = input.ConsumeIntegralInRange(0, 2);  // 4:2:0, 4:2:2, 4:4:4
    const bool quantized = input.ConsumeBool();
    // Mostly whole macroblocks; sometimes sides that are not multiples of 16.
    const bool ragged = input.ConsumeIntegralInRange(0, 7) == 0;
    const uint16_t width = ragged ? input.ConsumeIntegralInRange<uint16_t>(0, 80)
                                  : 16 * input.ConsumeIntegralInRange<uint16_t>(0, 6);
    const uint16_t height = ragged ? input.ConsumeIntegralInRange<uint16_t>(0, 80)
                                   : 16 * input.ConsumeIntegralInRange<uint16_t>(0, 6);
    const int32_t stride = width + 2 * input.ConsumeIntegralInRange<int32_t>(0, 8);
    const uint16_t x = input.ConsumeIntegral<uint16_t>();
    const uint16_t y = input.ConsumeIntegral<uint16_t>();
    const uint16_t frameWidth = input.ConsumeIntegral<uint16_t>();
    const uint16_t frameHeight = input.ConsumeIntegral<uint16_t>();

    csharp_YCbCrRenderer_setContrastEnhance(renderer, input.ConsumeIntegralInRange(-5, 110));
    csharp_YCbCrRenderer_setClientPostprocessingEnabled(renderer, input.ConsumeBool());

    const size_t chromaStride =
        format == 2 ? static_cast<size_t>(stride) : static_cast<size_t>(stride) / 2;
    const size_t chromaRows = format == 0 ? height / 2 : height;
    const size_t macroblocks = static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16);
    std::vector<uint8_t> mask(macroblocks);
    for (auto& byte : mask) {
        byte = input.remaining_bytes() ? (input.ConsumeIntegralInRange(0, 3) == 0) : 0;
    }
    const bool withFrameBuffer = input.ConsumeIntegralInRange(0, 9) != 0;
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
    uint32_t* frameBuffer = withFrameBuffer ? frame.data() : nullptr;

    int32_t result;
    const unsigned linesBefore = g_logLines;
    if (quantized) {
        const uint8_t yBits = input.ConsumeIntegralInRange<uint8_t>(0, 9);
        const uint8_t cBits = input.ConsumeIntegralInRange<uint8_t>(0, 9);
        auto yIndex = Plane<uint8_t>(input, static_cast<size_t>(stride) * height);
        auto cIndex = Plane<uint16_t>(input, chromaStride * chromaRows);
        const auto draw = format == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420Quantized
                          : format == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422Quantized
                                        : csharp_YCbCrRenderer_drawDataYCBCR444Quantized;
        result = draw(renderer, logger, frameBuffer, frameWidth, frameHeight, yBits, cBits, x, y,
                      width, height, stride, yIndex.data(), cIndex.data(), mask.data());
    } else {
        auto yPlane = Plane<uint8_t>(input, static_cast<size_t>(stride) * height);
        auto cbPlane = Plane<uint8_t>(input, chromaStride * chromaRows);
        auto crPlane = Plane<uint8_t>(input, chromaStride * chromaRows);
        const auto draw = format == 0   ? csharp_YCbCrRenderer_drawDataYCBCR420
                          : format == 1 ? csharp_YCbCrRenderer_drawDataYCBCR422
                                        : csharp_YCbCrRenderer_drawDataYCBCR444;
        result = draw(renderer, logger, frameBuffer, frameWidth, frameHeight, x, y, width, height,
                      stride, yPlane.data(), cbPlane.data(), crPlane.data(), mask.data());
    }
    // A draw either succeeds silently or fails with exactly one line.
    if (!((result == 0 && g_logLines == linesBefore) ||
          (result == -1 && g_logLines == linesBefore + 1))) {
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

    csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    return 0;
}
