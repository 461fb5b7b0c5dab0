#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_factory.h"

#include "quendix2/cpu_features.h"
#include "quendix2/variant_factory.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_native.h"
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_sse2.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration) {
    return CreateYCbCr4xxToArgb32(logger, allowAcceleration, GetCpuFeatures());
}

std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration,
                                                          uint16_t cpuFeatures) {
    // The logger takes the failed tries and, as each converter's constructor
    // argument, the chosen converter's own line.
    return CreateFastestVariant<IYCbCr4xxToArgb32, YCbCr4xxToArgb32Avx2, YCbCr4xxToArgb32Sse2,
                                YCbCr4xxToArgb32Native>(
        logger, allowAcceleration, cpuFeatures,
        {"YCbCr4xxToArgb32Avx2", "YCbCr4xxToArgb32Sse2", "YCbCr4xxToArgb32Native"}, logger);
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
