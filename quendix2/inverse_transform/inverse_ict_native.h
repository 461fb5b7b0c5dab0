#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The inverse ICT in ordinary integer arithmetic, coefficients in natural
// order. The row pass keeps its sums modulo 2^16 (signed 16-bit), the column
// pass is exact in 32 bits; a row or column whose only non-zero entry is its
// first is copied or looked up without arithmetic.
class InverseIctNative : public IInverseIct {
public:
    // Builds the output table and logs "Inverse ICT is not accelerated".
    explicit InverseIctNative(ILogger* logger);
    ~InverseIctNative() override;

    void TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) override;
    bool IsAccelerated() override;
    const uint8_t* GetCoefficientOrder() override;
    uint16_t GetRequiredAlignment() override;

private:
    static constexpr int kClampBelow = 2048;
    static constexpr int kClampSize = kClampBelow + 256 + 2048;
    // outputClamp[i] is i + 128 clamped to 0..255 for i = -kClampOffset to
    // kClampSize - kClampOffset - 1.
    static constexpr int kClampOffset = kClampBelow + 128;

    // 2048 zeros, 0..255, 2048 times 255.
    std::unique_ptr<uint8_t[]> outputClampBuffer;
    const uint8_t* outputClamp;
};

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
