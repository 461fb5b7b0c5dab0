#pragma once

#include <cstdint>
#include <memory>

#include "quendix2/iquantized_to_argb32.h"

namespace Velmora {
namespace quendix {

// Creates the fastest quantized pixel step that the processor and the caller
// allow: QuantizedToArgb32Sse2, then QuantizedToArgb32Native (an AVX2 variant
// drew no faster: the table reads, not the arithmetic, set the pace). Nothing
// is logged, neither the choice nor a failed try; the result is empty only
// when every try failed. Never throws.
std::shared_ptr<IQuantizedToArgb32> CreateQuantizedToArgb32(bool allowAcceleration);

// The same with the processor feature mask given (for tests and fuzzers).
std::shared_ptr<IQuantizedToArgb32> CreateQuantizedToArgb32(bool allowAcceleration,
                                                            uint16_t cpuFeatures);

}  // namespace quendix
}  // namespace Velmora
