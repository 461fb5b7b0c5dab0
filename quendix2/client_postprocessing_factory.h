#pragma once

#include <cstdint>
#include <memory>

#include "quendix2/iclient_postprocessing.h"

namespace Velmora {
namespace quendix {

// Creates the fastest post-processing that the processor and the caller
// allow: ClientPostprocessingAvx2, then ClientPostprocessingSse2, then
// ClientPostprocessingNative. Nothing is logged, neither the choice nor a
// failed try (the variants have no log lines); the result is empty only when
// every try failed. Never throws.
std::shared_ptr<IClientPostprocessing> CreateClientPostprocessing(bool allowAcceleration);

// The same with the processor feature mask given (for tests and fuzzers).
std::shared_ptr<IClientPostprocessing> CreateClientPostprocessing(bool allowAcceleration,
                                                                  uint16_t cpuFeatures);

}  // namespace quendix
}  // namespace Velmora
