/*
 * Checks how processor identification values become a 16-bit feature mask. Most checks build a
 * CpuIdentification by hand, starting from a full one and clearing a single condition, and compare
 * the result of CpuFeaturesFromIdentification, so they do not depend on the machine. The rest call
 * GetCpuFeatures on the real processor, whose result also depends on a limit that stays set
 * between calls.
 */
#include <gtest/gtest.h>

#include "quendix2/cpu_features.h"

using namespace Velmora::quendix;

namespace {

// A processor that reports every listed feature, with the AVX state saved.
CpuIdentification EveryFeature() {
    CpuIdentification id;
    id.maxLeaf = 13;
    id.leaf1Edx = (1u << 23) | (1u << 25) | (1u << 26);
    id.leaf1Ecx = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 27) | (1u << 28);
    id.leaf7Ebx = 1u << 5;
    id.xcr0 = 0x7;
    return id;
}

// With 0x0400 and 0x0800 added, this is the full mask 0x0FD9, the exact complement of the 0xF026
// that must stay clear.
constexpr uint16_t kAllBelowAvx = 0x0001 | 0x0008 | 0x0010 | 0x0040 | 0x0080 | 0x0100 | 0x0200;

}  // namespace

TEST(CpuFeaturesTest, MaskFromRegisterValues) {
    struct Case {
        const char* what;
        CpuIdentification id;
        uint16_t mask;
    };
    std::vector<Case> cases;
    cases.push_back({"every feature", EveryFeature(), kAllBelowAvx | 0x0400 | 0x0800});
    {
        CpuIdentification id = EveryFeature();
        id.maxLeaf = 0;
        cases.push_back({"highest leaf 0", id, 0});
    }
    {
        CpuIdentification id = EveryFeature();
        id.leaf1Ecx &= ~(1u << 27);  // OSXSAVE clear: XCR0 not consulted
        cases.push_back({"no OSXSAVE", id, kAllBelowAvx});
    }
    {
        CpuIdentification id = EveryFeature();
        id.xcr0 = 0x3;  // SSE state saved, AVX state not
        cases.push_back({"AVX state disabled", id, kAllBelowAvx});
    }
    {
        CpuIdentification id = EveryFeature();
        // Leaf 7 is out of reach here, so its EBX bit 5 must be ignored although it is set: 0x0800
        // drops out and 0x0400 stays.
        id.maxLeaf = 6;
        cases.push_back({"highest leaf below 7", id, kAllBelowAvx | 0x0400});
    }
    {
        CpuIdentification id = EveryFeature();
        id.leaf1Ecx &= ~(1u << 28);  // no AVX flag: AVX2 does not depend on it
        cases.push_back({"AVX2 without AVX flag", id, kAllBelowAvx | 0x0800});
    }
    {
        CpuIdentification id;
        id.maxLeaf = 1;
        id.leaf1Edx = 1u << 26;
        cases.push_back({"SSE2 only", id, 0x0010});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(CpuFeaturesFromIdentification(c.id), c.mask) << c.what;
    }
}

TEST(CpuFeaturesTest, UnusedBitsAreNeverSet) {
    CpuIdentification id = EveryFeature();
    id.leaf1Ecx = 0xFFFFFFFF;
    id.leaf1Edx = 0xFFFFFFFF;
    id.leaf7Ebx = 0xFFFFFFFF;
    id.xcr0 = ~0ull;
    EXPECT_EQ(CpuFeaturesFromIdentification(id) & 0xF026, 0);
    EXPECT_EQ(GetCpuFeatures() & 0xF026, 0);
}

TEST(CpuFeaturesTest, ThisProcessorHasTheX8664Baseline) {
    const uint16_t mask = GetCpuFeatures();
    EXPECT_TRUE(mask & kCpuFeatureSse2);
    // A repeated call must give the same mask.
    EXPECT_EQ(mask, GetCpuFeatures());
}

TEST(CpuFeaturesTest, TestLimitNarrowsTheReportedMask) {
    const uint16_t full = GetCpuFeatures();
    SetCpuFeatureLimitForTesting(kCpuFeatureSse2);
    EXPECT_EQ(GetCpuFeatures(), full & kCpuFeatureSse2);
    SetCpuFeatureLimitForTesting(0);
    EXPECT_EQ(GetCpuFeatures(), 0);
    // Lifting the limit again matters beyond this check: a limit left at 0 would hide every
    // feature from tests that run later in the process.
    SetCpuFeatureLimitForTesting(0xFFFF);
    EXPECT_EQ(GetCpuFeatures(), full);
}
