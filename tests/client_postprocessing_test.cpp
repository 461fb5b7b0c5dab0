#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quendix2/client_postprocessing_avx2.h"
#include "quendix2/client_postprocessing_factory.h"
#include "quendix2/client_postprocessing_native.h"
#include "quendix2/client_postprocessing_sse2.h"
#include "quendix2/cpu_features.h"

using namespace Velmora::quendix;

namespace {

// The post-processing rule in plain integer arithmetic.
uint32_t ReferencePostprocess(uint32_t pixel, int m) {
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    const int l = (77 * r + 150 * g + 29 * b) >> 8;
    auto rgb = [](int red, int green, int blue) {
        return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
               static_cast<uint32_t>(blue);
    };
    if (l - m >= 2) {
        return rgb(m * r / l, m * g / l, m * b / l);
    }
    if (m - l >= 2) {
        auto lift = [&](int c) { return 255 - ((255 - c) * (255 - m)) / (255 - l); };
        return rgb(lift(r), lift(g), lift(b));
    }
    return pixel;
}

struct Variant {
    const char* name;
    std::shared_ptr<IClientPostprocessing> (*create)();
    uint16_t requiredFeature;
};

template <class V>
std::shared_ptr<IClientPostprocessing> Create() {
    return std::make_shared<V>();
}

void PrintTo(const Variant& variant, std::ostream* os) {
    *os << variant.name;
}

class ClientPostprocessingTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (GetParam().requiredFeature && !(GetCpuFeatures() & GetParam().requiredFeature)) {
            GTEST_SKIP() << "the processor lacks " << GetParam().name;
        }
    }
};

}  // namespace

// Random colours over random samples, plus every colour class at the
// boundaries |l - m| = 1 and 2, against the integer rule, in rows of four
// segments of which the masked ones must stay untouched; the row is written
// in place between guard pixels that must stay untouched too. Alpha is random
// as well: it must not leak into l, a changed pixel gets 0xFF and an
// unchanged one keeps its value.
TEST_P(ClientPostprocessingTest, MatchesTheIntegerRule) {
    constexpr uint32_t kGuard = 0x0BADF00D;
    constexpr int kSegments = 4;
    constexpr int kPixels = 16 * kSegments;
    std::mt19937 random(17);
    std::vector<uint32_t> buffer(kPixels + 2);
    uint8_t luma[kPixels];
    uint8_t mask[kSegments];
    const std::shared_ptr<IClientPostprocessing> kernel = GetParam().create();
    for (int round = 0; round < 1 << 15; ++round) {
        uint32_t input[kPixels];
        for (int i = 0; i < kPixels; ++i) {
            input[i] = static_cast<uint32_t>(random());
            const uint32_t r = (input[i] >> 16) & 0xFF, g = (input[i] >> 8) & 0xFF,
                           b = input[i] & 0xFF;
            const int l = static_cast<int>((77 * r + 150 * g + 29 * b) >> 8);
            // Half the samples lie within 3 of the colour's luma.
            const int m = (i & 1) ? l + static_cast<int>(random() % 7) - 3
                                  : static_cast<int>(random() & 0xFF);
            luma[i] = static_cast<uint8_t>(std::min(255, std::max(0, m)));
        }
        // One segment in four masked, by a mask byte of any non-zero value.
        for (int k = 0; k < kSegments; ++k) {
            mask[k] = (random() & 3) == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
        }
        buffer.front() = buffer.back() = kGuard;
        std::copy(input, input + kPixels, buffer.begin() + 1);
        kernel->PostprocessRow(buffer.data() + 1, luma, mask, kSegments);
        ASSERT_EQ(buffer.front(), kGuard);
        ASSERT_EQ(buffer.back(), kGuard);
        for (int i = 0; i < kPixels; ++i) {
            const uint32_t expected =
                mask[i / 16] ? input[i] : ReferencePostprocess(input[i], luma[i]);
            ASSERT_EQ(buffer[1 + i], expected) << std::hex << input[i] << " over " << std::dec
                                               << int{luma[i]} << ", mask " << int{mask[i / 16]};
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ClientPostprocessingTest,
    ::testing::Values(Variant{"Plain", Create<ClientPostprocessingNative>, 0},
                      Variant{"SSE2", Create<ClientPostprocessingSse2>, kCpuFeatureSse2},
                      Variant{"AVX2", Create<ClientPostprocessingAvx2>, kCpuFeatureAvx2}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// The channel arithmetic of the kernels, (c * S) >> 16 with a 16-bit
// reciprocal S of n / d, against the rounded-down quotient for every
// c <= 255 and n < d <= 255 (the kernels only meet n <= d - 2).
TEST(ClientPostprocessingQuotientTest, ExactForEveryChannelAndFraction) {
    for (unsigned d = 1; d <= 255; ++d) {
        for (unsigned n = 0; n < d; ++n) {
            for (unsigned c = 0; c <= 255; ++c) {
                const unsigned quotient = ClientPostprocessingQuotient(
                    static_cast<uint8_t>(c), static_cast<uint8_t>(n), static_cast<uint8_t>(d));
                if (quotient != n * c / d) {
                    FAIL() << c << " * " << n << " / " << d << " gave " << quotient;
                }
            }
        }
    }
}

// The variant the factory made, by its class.
const char* Made(const std::shared_ptr<IClientPostprocessing>& made) {
    if (!made) {
        return "none";
    }
    if (dynamic_cast<ClientPostprocessingAvx2*>(made.get())) {
        return "Avx2";
    }
    if (dynamic_cast<ClientPostprocessingSse2*>(made.get())) {
        return "Sse2";
    }
    if (dynamic_cast<ClientPostprocessingNative*>(made.get())) {
        return "Native";
    }
    return "unknown";
}

TEST(ClientPostprocessingFactoryTest, ChoosesByMaskAndEndsInThePlainRule) {
    struct Case {
        bool allowAcceleration;
        uint16_t features;
        const char* made;
    };
    const Case cases[] = {
        {true, kCpuFeatureSse2 | kCpuFeatureAvx2, "Avx2"},
        {true, 0xFFFF, "Avx2"},
        {true, kCpuFeatureSse2, "Sse2"},
        {true, 0xFFFF & ~kCpuFeatureAvx2, "Sse2"},
        {true, 0, "Native"},
        {true, 0xFFFF & ~(kCpuFeatureSse2 | kCpuFeatureAvx2), "Native"},
        {false, 0xFFFF, "Native"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Made(CreateClientPostprocessing(c.allowAcceleration, c.features)), c.made)
            << "features " << std::hex << c.features << " acceleration " << c.allowAcceleration;
    }
    EXPECT_STREQ(Made(CreateClientPostprocessing(true)),
                 (GetCpuFeatures() & kCpuFeatureAvx2)   ? "Avx2"
                 : (GetCpuFeatures() & kCpuFeatureSse2) ? "Sse2"
                                                        : "Native");
}
