#include "quendix2/inverse_transform/inverse_ict_native.h"

#include <algorithm>

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

namespace {

const uint8_t kNaturalOrder[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

// The one-dimensional inverse x[n] = sum over k of X[k] * T_k[n], exact in 32
// bits (|x| < 2^21 for 16-bit inputs). Even rows are symmetric and odd rows
// antisymmetric, so x[n] = e[n] + o[n] and x[7 - n] = e[n] - o[n].
inline void Inverse8(const int32_t X[8], int32_t x[8]) {
    const int32_t p0 = X[0] + X[4];
    const int32_t p1 = X[0] - X[4];
    const int32_t q0 = 3 * X[2] + X[6];
    const int32_t q1 = X[2] - 3 * X[6];
    const int32_t e[4] = {p0 + q0, p1 + q1, p1 - q1, p0 - q0};
    const int32_t o[4] = {
        10 * X[1] + 9 * X[3] + 6 * X[5] + 2 * X[7],
        9 * X[1] - 2 * X[3] - 10 * X[5] - 6 * X[7],
        6 * X[1] - 10 * X[3] + 2 * X[5] + 9 * X[7],
        2 * X[1] - 6 * X[3] + 9 * X[5] - 10 * X[7],
    };
    for (int n = 0; n < 4; ++n) {
        x[n] = e[n] + o[n];
        x[7 - n] = e[n] - o[n];
    }
}

// The low 16 bits of v as a signed value.
int16_t Wrap16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

}  // namespace

InverseIctNative::InverseIctNative(ILogger* logger)
    : IInverseIct(logger), outputClampBuffer(new uint8_t[kClampSize]), outputClamp(nullptr) {
    // Filled by its three runs: a decoder makes one per construction.
    std::fill(outputClampBuffer.get(), outputClampBuffer.get() + kClampBelow, uint8_t{0});
    for (int i = 0; i < 256; ++i) {
        outputClampBuffer[kClampBelow + i] = static_cast<uint8_t>(i);
    }
    std::fill(outputClampBuffer.get() + kClampBelow + 256, outputClampBuffer.get() + kClampSize,
              uint8_t{255});
    outputClamp = outputClampBuffer.get() + kClampOffset;
    LogPrintf(logger, "Inverse ICT is not accelerated");
}

InverseIctNative::~InverseIctNative() = default;

void InverseIctNative::TransformBlock(int16_t* coefficients, uint8_t* destination, size_t stride) {
    int16_t* c = coefficients;
    for (int v = 0; v < 8; ++v) {
        int16_t* row = c + 8 * v;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            std::fill(row + 1, row + 8, row[0]);
            continue;
        }
        int32_t in[8];
        int32_t out[8];
        std::copy(row, row + 8, in);
        Inverse8(in, out);
        for (int n = 0; n < 8; ++n) {
            row[n] = Wrap16(out[n]);
        }
    }

    // Column sums reach about +-2^21; beyond the table's range the nearer end
    // of it gives the saturated sample.
    constexpr int32_t kLowest = -kClampOffset;
    constexpr int32_t kHighest = kClampSize - kClampOffset - 1;
    for (int x = 0; x < 8; ++x) {
        int32_t in[8];
        int32_t higher = 0;
        for (int v = 0; v < 8; ++v) {
            in[v] = c[8 * v + x];
            higher |= v > 0 ? in[v] : 0;
        }
        uint8_t* column = destination + x;
        if (higher == 0) {
            const uint8_t sample = outputClamp[in[0] >> 6];
            for (int y = 0; y < 8; ++y) {
                column[y * stride] = sample;
            }
            continue;
        }
        int32_t out[8];
        Inverse8(in, out);
        for (int y = 0; y < 8; ++y) {
            column[y * stride] = outputClamp[std::clamp(out[y] >> 6, kLowest, kHighest)];
        }
    }
}

bool InverseIctNative::IsAccelerated() {
    return false;
}

const uint8_t* InverseIctNative::GetCoefficientOrder() {
    return kNaturalOrder;
}

uint16_t InverseIctNative::GetRequiredAlignment() {
    return 8;
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
