// The members of InverseIctAvx2 that need no AVX2: built at the baseline, so
// that constructing the object (and the inline base-class code it uses) never
// comes from the -mavx2 file.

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
