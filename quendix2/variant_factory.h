#pragma once

// The fall-back ladder shared by the kernel factories: try the AVX2 variant,
// then the SSE2 variant, then the plain one, as the feature mask and the
// caller allow. Every try constructs its variant from the same arguments,
// whatever the family's constructors take; failed tries are logged to the
// logger given apart from them. Compiled at the baseline, in the factories
// only.

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

#include "quendix2/cpu_features.h"
#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {

// The class names that failed tries are logged with (avx2 unused by a
// ladder without an AVX2 variant).
struct VariantNames {
    const char* avx2;
    const char* sse2;
    const char* native;
};

// Logs a failed try. A logger that throws here as well must not take the
// factory down with it: the failure line is then lost. Without a logger
// (kernels that have no log lines of their own) nothing is logged.
template <typename... Args>
void LogVariantFailure(ILogger* logger, const char* format, Args... args) {
    if (logger == nullptr) {
        return;
    }
    try {
        LogPrintf(logger, format, args...);
    } catch (...) {
    }
}

// Creates one variant from the constructor arguments (object and reference
// count in one allocation); any failure is logged to logger with the
// variant's class name and gives an empty result.
template <class Interface, class Variant, class... Args>
std::shared_ptr<Interface> TryCreateVariant(ILogger* logger, const char* className,
                                            const Args&... constructorArgs) {
    try {
        return std::make_shared<Variant>(constructorArgs...);
    } catch (const std::exception& e) {
        LogVariantFailure(logger, "Creating %s failed: '%s'!", className, e.what());
    } catch (...) {
        LogVariantFailure(logger, "Creating %s failed!", className);
    }
    return nullptr;
}

// The ladder; Avx2 is void for a family without an AVX2 variant, whose
// ladder starts at SSE2.
template <class Interface, class Avx2, class Sse2, class Native, class... Args>
std::shared_ptr<Interface> CreateFastestVariant(ILogger* logger, bool allowAcceleration,
                                                uint16_t cpuFeatures, const VariantNames& names,
                                                const Args&... constructorArgs) {
    std::shared_ptr<Interface> result;
    if constexpr (!std::is_void_v<Avx2>) {
        if (allowAcceleration && (cpuFeatures & kCpuFeatureAvx2)) {
            result = TryCreateVariant<Interface, Avx2>(logger, names.avx2, constructorArgs...);
        }
    }
    if (!result && allowAcceleration && (cpuFeatures & kCpuFeatureSse2)) {
        result = TryCreateVariant<Interface, Sse2>(logger, names.sse2, constructorArgs...);
    }
    if (!result) {
        result = TryCreateVariant<Interface, Native>(logger, names.native, constructorArgs...);
    }
    return result;
}

}  // namespace quendix
}  // namespace Velmora
