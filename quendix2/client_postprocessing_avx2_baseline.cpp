// The members of ClientPostprocessingAvx2 that need no AVX2, compiled at the
// baseline so that creating the object (and the inline base-class code it
// runs) never comes from an AVX2 file: construction and destruction run on any
// processor. Only PostprocessRow (client_postprocessing_avx2.cpp) needs AVX2,
// and the factory creates the object only when the processor has it.
#include "quendix2/client_postprocessing_avx2.h"

namespace Velmora {
namespace quendix {

ClientPostprocessingAvx2::ClientPostprocessingAvx2() = default;

ClientPostprocessingAvx2::~ClientPostprocessingAvx2() = default;

}  // namespace quendix
}  // namespace Velmora
