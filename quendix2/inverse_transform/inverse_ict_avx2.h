#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The inverse ICT in 16-bit AVX2 arithmetic, two rows per step (rows r and
// r + 1 in the two 128-bit halves of a register), with the same arithmetic and
// coefficient order as InverseIctSse2, so both give identical samples. A pair
// of rows (0 and 1, 2 and 3, ...) that is all zeros is skipped.
//
// Only TransformBlock and the private steps are compiled for AVX2 (in
// inverse_ict_avx2.cpp); the constructor and the other members are built at
// the baseline: creating the object runs no AVX2 instruction, and only
// TransformBlock needs a processor with AVX2.
class InverseIctAvx2 : public IInverseIct {
public:
    // Logs "Inverse ICT is AVX2 accelerated".
    explicit InverseIctAvx2(ILogger* logger);
    ~InverseIctAvx2() override;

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
