#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {

// Inverse transforms of N-point blocks (N x N samples).
template <int N>
class IInverseTransform {
public:
    explicit IInverseTransform(ILogger* logger) : logger(logger) {}
    virtual ~IInverseTransform() = default;

    // Transforms the N x N coefficients, placed by GetCoefficientOrder(), into
    // samples at destination[y * stride + x]. The coefficient block is used as
    // working storage: its contents are undefined afterwards.
    virtual void TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) = 0;
    virtual bool IsAccelerated() = 0;
    // Entry n: where the coefficient of natural index n lies in the block.
    virtual const uint8_t* GetCoefficientOrder() = 0;
    // The scale of each basis row, folded into the dequantisation.
    virtual const double* GetScaleFactors() = 0;
    // The byte alignment with which the decoder allocates the coefficient
    // scratch it passes to TransformBlock (the variant's register width). The
    // kernels load and store unaligned, so a block at any address transforms
    // alike; the value only places the blocks for the fastest access.
    virtual uint16_t GetRequiredAlignment() = 0;
    // Fraction bits that TransformBlock shifts out of each sample.
    virtual uint8_t GetDescaleShift() = 0;

protected:
    ILogger* logger;
};

}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
