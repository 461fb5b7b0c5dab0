// The members of YCbCr4xxToArgb32Avx2 that need no AVX2, compiled at the
// baseline so that creating the object (and the inline base-class code it
// runs) never comes from an AVX2 file: construction, the log line and the
// alignment query run on any processor. Only the conversions
// (ycbcr4xx_to_argb32_avx2.cpp) need AVX2, and the factory creates the object
// only when the processor has it.
#include "quendix2/ycbcr_to_argb32/ycbcr4xx_to_argb32_avx2.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

YCbCr4xxToArgb32Avx2::YCbCr4xxToArgb32Avx2(ILogger* logger) : IYCbCr4xxToArgb32(logger) {
    LogPrintf(logger, "YCbCr420 to ARGB conversion is AVX2 accelerated.");
}

YCbCr4xxToArgb32Avx2::~YCbCr4xxToArgb32Avx2() = default;

uint16_t YCbCr4xxToArgb32Avx2::GetRequiredAlignment() {
    return 32;
}

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
