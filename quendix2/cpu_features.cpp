/*
 * Turns raw CPUID and XGETBV results into one bit mask, so that a caller can choose between code
 * variants. GetCpuFeatures runs the instructions and fills a CpuIdentification;
 * CpuFeaturesFromIdentification then maps those registers to mask bits without touching the
 * processor. The only shared state is an atomic limit, which is ANDed into the result at each
 * query, so a change of limit affects later queries and not masks already returned.
 */
#include "quendix2/cpu_features.h"

#include <cpuid.h>

#include <atomic>

namespace Velmora {
namespace quendix {

namespace {

constexpr uint32_t kLeaf1EdxMmx = 1u << 23;
constexpr uint32_t kLeaf1EdxSse = 1u << 25;
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxSse3 = 1u << 0;
constexpr uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr uint32_t kLeaf1EcxSse41 = 1u << 19;
constexpr uint32_t kLeaf1EcxSse42 = 1u << 20;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
// Both bits must be set: an xcr0 of 0x3 masks to 0x2 and fails, while 0x7 masks to 0x6 and passes.
constexpr uint64_t kXcr0SseAndAvxState = 0x6;

// Relaxed order is enough, as no other data is published through this value.
std::atomic<uint16_t> featureLimit{0xFFFF};

// XGETBV with ECX = 0, written as its encoding so that no AVX flag is needed
// to compile it.
uint64_t ReadXcr0() {
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

}  // namespace

uint16_t CpuFeaturesFromIdentification(const CpuIdentification& id) {
    if (id.maxLeaf == 0) {
        return 0;
    }
    uint16_t mask = 0;
    const auto set = [&mask](bool present, uint16_t bit) {
        if (present) {
            mask |= bit;
        }
    };
    set(id.leaf1Edx & kLeaf1EdxMmx, kCpuFeatureMmx);
    set(id.leaf1Edx & kLeaf1EdxSse, kCpuFeatureSse);
    set(id.leaf1Edx & kLeaf1EdxSse2, kCpuFeatureSse2);
    set(id.leaf1Ecx & kLeaf1EcxSse3, kCpuFeatureSse3);
    set(id.leaf1Ecx & kLeaf1EcxSsse3, kCpuFeatureSsse3);
    set(id.leaf1Ecx & kLeaf1EcxSse41, kCpuFeatureSse41);
    set(id.leaf1Ecx & kLeaf1EcxSse42, kCpuFeatureSse42);

    const bool avxState =
        (id.leaf1Ecx & kLeaf1EcxOsxsave) && (id.xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
    set(avxState && (id.leaf1Ecx & kLeaf1EcxAvx), kCpuFeatureAvx);
    // AVX2 depends on leaf 7 and the saved state only, not on the AVX bit.
    set(avxState && id.maxLeaf >= 7 && (id.leaf7Ebx & kLeaf7EbxAvx2), kCpuFeatureAvx2);
    return mask;
}

void SetCpuFeatureLimitForTesting(uint16_t limit) {
    featureLimit.store(limit, std::memory_order_relaxed);
}

uint16_t GetCpuFeatures() {
    CpuIdentification id;
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(0, 0, eax, ebx, ecx, edx);
    id.maxLeaf = eax;
    if (id.maxLeaf == 0) {
        return 0;
    }
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    id.leaf1Ecx = ecx;
    id.leaf1Edx = edx;
    if (id.leaf1Ecx & kLeaf1EcxOsxsave) {
        id.xcr0 = ReadXcr0();
    }
    // Some processors answer a leaf above their maximum with another leaf's data, so leaf 7 is
    // asked for only when it is reported.
    if (id.maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        id.leaf7Ebx = ebx;
    }
    return CpuFeaturesFromIdentification(id) & featureLimit.load(std::memory_order_relaxed);
}

}  // namespace quendix
}  // namespace Velmora
