/*
 * Chooses the quantized pixel step through CreateFastestVariant: the SSE2 one when acceleration is
 * allowed and the mask reports SSE2, and the plain one otherwise or when constructing the SSE2 one
 * throws.
 */
#include "quendix2/quantized_to_argb32_factory.h"

#include "quendix2/cpu_features.h"
#include "quendix2/quantized_to_argb32_native.h"
#include "quendix2/quantized_to_argb32_sse2.h"
#include "quendix2/variant_factory.h"

namespace Velmora {
namespace quendix {

std::shared_ptr<IQuantizedToArgb32> CreateQuantizedToArgb32(bool allowAcceleration) {
    return CreateQuantizedToArgb32(allowAcceleration, GetCpuFeatures());
}

// The void type drops the AVX2 branch at compile time, so its null name is not read.
std::shared_ptr<IQuantizedToArgb32> CreateQuantizedToArgb32(bool allowAcceleration,
                                                            uint16_t cpuFeatures) {
    // No logger: the ladder then logs nothing. The steps take no constructor
    // argument.
    return CreateFastestVariant<IQuantizedToArgb32, void, QuantizedToArgb32Sse2,
                                QuantizedToArgb32Native>(
        nullptr, allowAcceleration, cpuFeatures,
        {nullptr, "QuantizedToArgb32Sse2", "QuantizedToArgb32Native"});
}

}  // namespace quendix
}  // namespace Velmora
