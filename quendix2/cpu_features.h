#pragma once

#include <cstdint>

namespace Velmora {
namespace quendix {

// Bits of the processor feature mask. AVX and AVX2 are set only when the
// operating system also saves the AVX register state.
enum CpuFeature : uint16_t {
    kCpuFeatureMmx = 0x0001,
    kCpuFeatureSse = 0x0008,
    kCpuFeatureSse2 = 0x0010,
    kCpuFeatureSse3 = 0x0040,
    kCpuFeatureSsse3 = 0x0080,
    kCpuFeatureSse41 = 0x0100,
    kCpuFeatureSse42 = 0x0200,
    kCpuFeatureAvx = 0x0400,
    kCpuFeatureAvx2 = 0x0800,
};

// What the identification instructions reported. xcr0 is meaningful only
// when leaf 1 reports OSXSAVE: XGETBV is never executed otherwise.
struct CpuIdentification {
    uint32_t maxLeaf = 0;  // EAX of leaf 0
    uint32_t leaf1Ecx = 0;
    uint32_t leaf1Edx = 0;
    uint32_t leaf7Ebx = 0;  // leaf 7, sub-leaf 0; 0 when maxLeaf < 7
    uint64_t xcr0 = 0;      // XGETBV with ECX = 0; 0 when OSXSAVE is clear
};

// The feature mask for the given register values: a pure function, so every
// combination can be tested on any processor.
uint16_t CpuFeaturesFromIdentification(const CpuIdentification& id);

// Queries this processor (CPUID leaves 0, 1 and 7, and XGETBV only when
// OSXSAVE is reported) and returns its feature mask, narrowed by the test
// limit below.
uint16_t GetCpuFeatures();

// Test seam for programs that can only reach the factories through the
// exported functions (the fuzzers): GetCpuFeatures() reports at most the bits
// of this mask, so the plain, SSE2 and AVX2 variants can each be forced in
// one process. All bits are allowed unless a test narrows them.
void SetCpuFeatureLimitForTesting(uint16_t limit);

}  // namespace quendix
}  // namespace Velmora
