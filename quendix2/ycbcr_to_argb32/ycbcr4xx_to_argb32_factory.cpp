#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_factory.h"

#include <exception>

#include "quendix2/cpu_features.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

namespace {

// Creates one variant; a failure of the allocation or the constructor is
// logged with the variant's class name and gives an empty result.
template <class Converter>
std::shared_ptr<IYCbCr4xxToArgb32> TryCreate(ILogger* logger, const char* className) {
    try {
        return std::make_shared<Converter>(logger);
    } catch (const std::exception& e) {
        LogPrintf(logger, "Creating %s failed: '%s'!", className, e.what());
    } catch (...) {
        LogPrintf(logger, "Creating %s failed!", className);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration) {
    return CreateYCbCr4xxToArgb32(logger, allowAcceleration, GetCpuFeatures());
}

std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration,
                                                          uint16_t cpuFeatures) {
    std::shared_ptr<IYCbCr4xxToArgb32> converter;
    if (allowAcceleration && (cpuFeatures & kCpuFeatureAvx2)) {
        converter = TryCreate<YCbCr4xxToArgb32Avx2>(logger, "YCbCr4xxToArgb32Avx2");
    }
    if (!converter && allowAcceleration && (cpuFeatures & kCpuFeatureSse2)) {
        converter = TryCreate<YCbCr4xxToArgb32Sse2>(logger, "YCbCr4xxToArgb32Sse2");
    }
    if (!converter) {
        converter = TryCreate<YCbCr4xxToArgb32Native>(logger, "YCbCr4xxToArgb32Native");
    }
    return converter;
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
