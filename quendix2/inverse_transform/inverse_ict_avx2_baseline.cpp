// The members of InverseIctAvx2 that need no AVX2, compiled at the baseline
// so that creating the object (and the inline base-class code it runs) never
// comes from an AVX2 file: construction, the log line and the queries run on
// any processor. Only TransformBlock and its steps (inverse_ict_avx2.cpp) need
// AVX2, and the factory creates the object only when the processor has it.

#include "quendix2/inverse_transform/inverse_ict_avx2.h"

#include "quendix2/inverse_transform/inverse_ict_vector_constants.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

InverseIctAvx2::InverseIctAvx2(ILogger* logger) : IInverseIct(logger) {
    LogPrintf(logger, "Inverse ICT is AVX2 accelerated");
}

InverseIctAvx2::~InverseIctAvx2() = default;

bool InverseIctAvx2::IsAccelerated() {
    return true;
}

const uint8_t* InverseIctAvx2::GetCoefficientOrder() {
    return kIctVectorCoefficientOrder;
}

uint16_t InverseIctAvx2::GetRequiredAlignment() {
    return 32;
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
