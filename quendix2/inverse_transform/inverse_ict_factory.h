#pragma once

#include <cstdint>
#include <memory>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// Creates the fastest inverse ICT that the processor and the caller allow:
// InverseIctAvx2, then InverseIctSse2, then InverseIctNative. A try whose
// allocation or constructor throws is logged with the class name and the next
// one made; the result is empty only when every try failed. Never throws.
std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration);

// The same with the processor feature mask given (for tests and fuzzers).
std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration,
                                              uint16_t cpuFeatures);

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
