#include "quendix2/inverse_transform/inverse_ict_factory.h"

#include "quendix2/cpu_features.h"
#include "quendix2/inverse_transform/inverse_ict_avx2.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "quendix2/inverse_transform/inverse_ict_sse2.h"
#include "quendix2/variant_factory.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration) {
    return CreateInverseIct(logger, allowAcceleration, GetCpuFeatures());
}

std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration,
                                              uint16_t cpuFeatures) {
    // The logger takes the failed tries and, as each transform's constructor
    // argument, the chosen transform's own line.
    return CreateFastestVariant<IInverseIct, InverseIctAvx2, InverseIctSse2, InverseIctNative>(
        logger, allowAcceleration, cpuFeatures,
        {"InverseIctAvx2", "InverseIctSse2", "InverseIctNative"}, logger);
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
