#pragma once

#include <array>
#include <cstdint>

#include "quendix2/inverse_transform/iinverse_ict.h"

namespace quendix_test {

// Coefficient orders of the transform variants: the plain one keeps the
// natural order, the vector ones put the even horizontal frequencies of each
// row first (entry 8r + k is 8r + p[k], p = 0, 4, 1, 5, 2, 6, 3, 7).
inline std::array<uint8_t, 64> IdentityOrder() {
    std::array<uint8_t, 64> order{};
    for (int n = 0; n < 64; ++n) {
        order[n] = static_cast<uint8_t>(n);
    }
    return order;
}

inline std::array<uint8_t, 64> InterleavedOrder() {
    static const uint8_t p[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    std::array<uint8_t, 64> order{};
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            order[8 * r + k] = static_cast<uint8_t>(8 * r + p[k]);
        }
    }
    return order;
}

// A transform that only supplies a coefficient order (with the shared scale
// factors and descale shift) and counts how often the dequantisation tables
// ask it for its scale factors. It transforms nothing.
class FixedOrderInverseIct : public Velmora::quendix::InverseTransform::InverseIct::IInverseIct {
public:
    explicit FixedOrderInverseIct(const std::array<uint8_t, 64>& order)
        : IInverseIct(nullptr), order(order) {}

    void TransformBlock(int16_t*, uint8_t*, size_t) override {}
    bool IsAccelerated() override { return false; }
    const uint8_t* GetCoefficientOrder() override { return order.data(); }
    uint16_t GetRequiredAlignment() override { return 8; }
    const double* GetScaleFactors() override {
        ++scaleFactorRequests;
        return IInverseIct::GetScaleFactors();
    }

    int scaleFactorRequests = 0;

private:
    std::array<uint8_t, 64> order;
};

}  // namespace quendix_test
