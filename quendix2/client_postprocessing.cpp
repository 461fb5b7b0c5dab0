/*
 * Picks a kernel by the AVX2 bit alone; a mask without it, zero included, gives the SSE2 one.
 */
#include "quendix2/client_postprocessing.h"

#include "quendix2/cpu_features.h"

namespace Velmora {
namespace quendix {

ClientPostprocessingKernel SelectClientPostprocessing(uint16_t cpuFeatures) {
    if (cpuFeatures & kCpuFeatureAvx2) {
        return ClientPostprocessingAvx2::PostprocessSegment;
    }
    return ClientPostprocessingSse2::PostprocessSegment;
}

}  // namespace quendix
}  // namespace Velmora
