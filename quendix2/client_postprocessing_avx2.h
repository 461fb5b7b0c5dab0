#pragma once

#include <cstdint>

#include "quendix2/iclient_postprocessing.h"

namespace Velmora {
namespace quendix {

// Eight pixels per step in AVX2, with the reciprocal arithmetic of
// ClientPostprocessingQuotient. Only PostprocessRow is compiled with AVX2
// (client_postprocessing_avx2.cpp); the constructor and destructor are
// baseline code (client_postprocessing_avx2_baseline.cpp), so creating the
// object is safe on any processor.
class ClientPostprocessingAvx2 : public IClientPostprocessing {
public:
    ClientPostprocessingAvx2();
    ~ClientPostprocessingAvx2() override;

    void PostprocessRow(uint32_t* pixels, const uint8_t* luma, const uint8_t* skipMask,
                        unsigned segments) override;
};

}  // namespace quendix
}  // namespace Velmora
