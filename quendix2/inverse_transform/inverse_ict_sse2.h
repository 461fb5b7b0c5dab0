#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The inverse ICT in 16-bit SSE2 arithmetic, one row per step. Each row holds
// its even horizontal frequencies first (kIctVectorCoefficientOrder). Partial
// sums are saturated, the final sum and difference of each pass wrap. A row
// of zeros is skipped.
class InverseIctSse2 : public IInverseIct {
public:
    // Logs "Inverse ICT is SSE2 accelerated".
    explicit InverseIctSse2(ILogger* logger);
    ~InverseIctSse2() override;

    void TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) override;
    bool IsAccelerated() override;
    const uint8_t* GetCoefficientOrder() override;
    uint16_t GetRequiredAlignment() override;

private:
    // New row x takes entry x of the old rows 0, 2, 4, 6, 1, 3, 5, 7.
    static void TransposeBlock(int16_t block[64]);
    // Output row y takes entry y of rows 0 to 7, shifted right arithmetically
    // by shift, saturated to -128..127 and offset by 128: one 8-byte store.
    static void DescaleAndStore(const int16_t block[64], uint8_t* destination, size_t stride,
                                uint8_t shift);
};

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
