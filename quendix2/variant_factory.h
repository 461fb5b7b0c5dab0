#pragma once

// The fall-back ladder shared by the kernel factories: try the AVX2 variant,
// then the SSE2 variant, then the plain one, as the feature mask and the
// caller allow. Compiled at the baseline, in the factories only.

#include <cstdint>
#include <exception>
#include <memory>

#include "quendix2/cpu_features.h"
#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {

// The class names that failed tries are logged with (avx2 unused by the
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

// Creates one variant (object and reference count in one allocation); any
// failure is logged with the variant's class name and gives an empty result.
template <class Interface, class Variant>
std::shared_ptr<Interface> TryCreateVariant(ILogger* logger, const char* className) {
    try {
        return std::make_shared<Variant>(logger);
    } catch (const std::exception& e) {
        LogVariantFailure(logger, "Creating %s failed: '%s'!", className, e.what());
    } catch (...) {
        LogVariantFailure(logger, "Creating %s failed!", className);
    }
    return nullptr;
}

// The ladder of a family without an AVX2 variant: SSE2, then plain.
template <class Interface, class Sse2, class Native>
std::shared_ptr<Interface> CreateFastestVariant(ILogger* logger, bool allowAcceleration,
                                                uint16_t cpuFeatures, const VariantNames& names) {
    std::shared_ptr<Interface> result;
    if (allowAcceleration && (cpuFeatures & kCpuFeatureSse2)) {
        result = TryCreateVariant<Interface, Sse2>(logger, names.sse2);
    }
    if (!result) {
        result = TryCreateVariant<Interface, Native>(logger, names.native);
    }
    return result;
}

template <class Interface, class Avx2, class Sse2, class Native>
std::shared_ptr<Interface> CreateFastestVariant(ILogger* logger, bool allowAcceleration,
                                                uint16_t cpuFeatures, const VariantNames& names) {
    if (allowAcceleration && (cpuFeatures & kCpuFeatureAvx2)) {
        if (std::shared_ptr<Interface> result =
                TryCreateVariant<Interface, Avx2>(logger, names.avx2)) {
            return result;
        }
    }
    return CreateFastestVariant<Interface, Sse2, Native>(logger, allowAcceleration, cpuFeatures,
                                                         names);
}

}  // namespace quendix
}  // namespace Velmora
