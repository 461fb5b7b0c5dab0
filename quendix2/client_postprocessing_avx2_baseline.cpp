// The baseline part of ClientPostprocessingAvx2: construction and destruction
// run on any processor; only PostprocessRow in client_postprocessing_avx2.cpp
// needs AVX2, and the factory creates the object only when the processor has
// it.
#include "quendix2/client_postprocessing_avx2.h"

namespace Velmora {
namespace quendix {

ClientPostprocessingAvx2::ClientPostprocessingAvx2(ILogger* logger)
    : IClientPostprocessing(logger) {}

ClientPostprocessingAvx2::~ClientPostprocessingAvx2() = default;

}  // namespace quendix
}  // namespace Velmora
