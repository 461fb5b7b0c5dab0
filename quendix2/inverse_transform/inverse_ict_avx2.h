#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

// The inverse ICT in 16-bit AVX2 arithmetic, with the same arithmetic,
// coefficient order and data layout as InverseIctSse2, so both give identical
// samples: each 256-bit register holds in its two 128-bit halves what the SSE2
// variant holds in two registers, and each pass handles eight one-dimensional
// transforms per instruction, leaving out the partial sums of frequencies 4
// to 7 where all eight have none.
//
// Only TransformBlock and the private steps are compiled with AVX2
// (inverse_ict_avx2.cpp); the constructor, destructor and the other members
// are baseline code (inverse_ict_avx2_baseline.cpp), so creating the object
// and logging are safe on any processor.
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
    // The 64 values of a block between the steps, in vector registers; defined
    // beside the steps.
    struct BlockRegisters;
    // Turns the results of the pass over the horizontal frequencies into the
    // inputs of the pass over the vertical frequencies, as in InverseIctSse2.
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
