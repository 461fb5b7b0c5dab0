#pragma once

#include "quendix2/inverse_transform/iinverse_transform.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The 8 x 8 inverse integer cosine transform. Its basis rows are orthogonal
// but not normalised; the normalisation of both rows and 2^6 fraction bits
// are folded into the dequantisation multipliers, so TransformBlock only
// sums, shifts the fraction away and adds 128.
class IInverseIct : public IInverseTransform<8> {
public:
    explicit IInverseIct(ILogger* logger) : IInverseTransform<8>(logger) {}
    ~IInverseIct() override = default;

    const double* GetScaleFactors() override;
    uint8_t GetDescaleShift() override;
};

// Fraction bits that TransformBlock of every ICT variant shifts out of each
// sample (GetDescaleShift).
inline constexpr uint8_t kIctDescaleShift = 6;

// Rows of the integer basis, T[k][n] for frequency k and sample position n.
extern const int8_t kIctBasis[8][8];

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
