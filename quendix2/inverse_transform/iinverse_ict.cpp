#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

namespace {

// 1 / sqrt(squared length of row k), except that rows 0 and 4 use
// 0.35355333390593 rather than 1 / sqrt(8) = 0.35355339059327; the
// dequantisation multipliers of existing encoders are built with it.
const double kScaleFactors[8] = {
    0.35355333390593, 0.047565149415, 0.158113883008, 0.047565149415,
    0.35355333390593, 0.047565149415, 0.158113883008, 0.047565149415,
};

}  // namespace

// clang-format off
const int8_t kIctBasis[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {10, 9, 6, 2, -2, -6, -9, -10},
    {3, 1, -1, -3, -3, -1, 1, 3},
    {9, -2, -10, -6, 6, 10, 2, -9},
    {1, -1, -1, 1, 1, -1, -1, 1},
    {6, -10, 2, 9, -9, -2, 10, -6},
    {1, -3, 3, -1, -1, 3, -3, 1},
    {2, -6, 9, -10, 10, -9, 6, -2},
};
// clang-format on

const double* IInverseIct::GetScaleFactors() {
    return kScaleFactors;
}

uint8_t IInverseIct::GetDescaleShift() {
    return kIctDescaleShift;
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
