#include "quendix2/client_postprocessing_factory.h"

#include "quendix2/client_postprocessing_avx2.h"
#include "quendix2/client_postprocessing_native.h"
#include "quendix2/client_postprocessing_sse2.h"
#include "quendix2/cpu_features.h"
#include "quendix2/variant_factory.h"

namespace Velmora {
namespace quendix {

std::shared_ptr<IClientPostprocessing> CreateClientPostprocessing(bool allowAcceleration) {
    return CreateClientPostprocessing(allowAcceleration, GetCpuFeatures());
}

// The names stand in the same order as the variant types in the template list; a change to one
// must be made in both.
std::shared_ptr<IClientPostprocessing> CreateClientPostprocessing(bool allowAcceleration,
                                                                  uint16_t cpuFeatures) {
    // No logger: the ladder then logs nothing. The variants take no
    // constructor argument.
    return CreateFastestVariant<IClientPostprocessing, ClientPostprocessingAvx2,
                                ClientPostprocessingSse2, ClientPostprocessingNative>(
        nullptr, allowAcceleration, cpuFeatures,
        {"ClientPostprocessingAvx2", "ClientPostprocessingSse2", "ClientPostprocessingNative"});
}

}  // namespace quendix
}  // namespace Velmora
