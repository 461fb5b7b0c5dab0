#pragma once

#include <cstdint>

#include "quendix2/iclient_postprocessing.h"

namespace Velmora {
namespace quendix {

// The post-processing rule in plain integer arithmetic: three divisions per
// changed pixel. The reference that the vector variants are tested against,
// and the variant of processors without SSE2.
class ClientPostprocessingNative : public IClientPostprocessing {
public:
    ClientPostprocessingNative();
    ~ClientPostprocessingNative() override;

    void PostprocessRow(uint32_t* pixels, const uint8_t* luma, const uint8_t* skipMask,
                        unsigned segments) override;
};

}  // namespace quendix
}  // namespace Velmora
