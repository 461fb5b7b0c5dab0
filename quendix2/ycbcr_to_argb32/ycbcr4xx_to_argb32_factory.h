#pragma once

#include <cstdint>
#include <memory>

#include "quendix2/ycbcr_to_argb32/iycbcr4xx_to_argb32.h"

namespace Velmora {
namespace quendix {
namespace YCbCr4xxToArgb32 {

// Creates the fastest converter that the processor and the caller allow:
// AVX2, then SSE2, then the plain table converter. Each failed try is logged
// and the next one made; the result is empty only when every try failed.
std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration);

// The same with the processor feature mask given (for tests and fuzzers).
std::shared_ptr<IYCbCr4xxToArgb32> CreateYCbCr4xxToArgb32(ILogger* logger, bool allowAcceleration,
                                                          uint16_t cpuFeatures);

}  // namespace YCbCr4xxToArgb32
}  // namespace quendix
}  // namespace Velmora
