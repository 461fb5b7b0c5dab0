#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The inverse ICT in 16-bit SSE2 arithmetic. Each row of the coefficient
// block holds its even horizontal frequencies first (kIctVectorCoefficientOrder),
// so that its 32-bit lanes are the input pairs of the two-term partial sums.
// The block stays in registers from its load to the stores of the samples:
// each pass handles four one-dimensional transforms per instruction, one per
// 32-bit lane; pair products are exact, partial sums and even and odd sums
// saturate, the final sum and difference of each pass wrap. Where the four
// transforms of a step have no inputs of frequency 4 to 7, their partial sums
// (all 0) are left out.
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
    // The 64 values of a block between the steps, in vector registers; defined
    // beside the steps.
    struct BlockRegisters;
    // Turns the results of the pass over the horizontal frequencies (the
    // values of each row at columns 0 to 7) into the inputs of the pass over
    // the vertical frequencies (each column's values, paired as that pass
    // reads them).
    static void TransposeBlock(BlockRegisters& block);
    // Output row y takes the results of the second pass for row y, shifted
    // right arithmetically by shift, saturated to -128..127 and offset by
    // 128: one 8-byte store.
    static void DescaleAndStore(const BlockRegisters& block, uint8_t* destination, size_t stride,
                                uint8_t shift);
};

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
