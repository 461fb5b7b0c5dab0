#pragma once

#include <cstdint>

#include "quendix2/iclient_postprocessing.h"

namespace Velmora {
namespace quendix {

// Four pixels per step in SSE2, with the reciprocal arithmetic of
// ClientPostprocessingQuotient.
class ClientPostprocessingSse2 : public IClientPostprocessing {
public:
    ClientPostprocessingSse2();
    ~ClientPostprocessingSse2() override;

    void PostprocessRow(uint32_t* pixels, const uint8_t* luma, const uint8_t* skipMask,
                        unsigned segments) override;
};

}  // namespace quendix
}  // namespace Velmora
