#include "quendix2/inverse_transform/inverse_ict_factory.h"

#include <exception>

#include "quendix2/cpu_features.h"
#include "quendix2/inverse_transform/inverse_ict_avx2.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "quendix2/inverse_transform/inverse_ict_sse2.h"

namespace Velmora {
namespace quendix {
namespace InverseTransform {
namespace InverseIct {

namespace {

struct FailureLines {
    const char* withMessage;  // one %s: the exception's message
    const char* withoutMessage;
};

// Logs a failed try. A logger that throws here as well must not take the
// factory down with it: the failure line is then lost.
template <typename... Args>
void LogFailure(ILogger* logger, const char* format, Args... args) {
    try {
        LogPrintf(logger, format, args...);
    } catch (...) {
    }
}

template <typename Variant>
std::shared_ptr<IInverseIct> TryCreate(ILogger* logger, const FailureLines& lines) {
    try {
        return std::make_shared<Variant>(logger);
    } catch (const std::exception& e) {
        LogFailure(logger, lines.withMessage, e.what());
    } catch (...) {
        LogFailure(logger, lines.withoutMessage);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration) {
    return CreateInverseIct(logger, allowAcceleration, GetCpuFeatures());
}

std::shared_ptr<IInverseIct> CreateInverseIct(ILogger* logger, bool allowAcceleration,
                                              uint16_t cpuFeatures) {
    std::shared_ptr<IInverseIct> result;
    if (allowAcceleration && (cpuFeatures & kCpuFeatureAvx2)) {
        result = TryCreate<InverseIctAvx2>(
            logger, {"Creating InverseIctAvx2 failed: '%s'!", "Creating InverseIctAvx2 failed!"});
    }
    if (!result && allowAcceleration && (cpuFeatures & kCpuFeatureSse2)) {
        result = TryCreate<InverseIctSse2>(
            logger, {"Creating InverseIctSse2 failed: '%s'!", "Creating InverseIctSse2 failed!"});
    }
    if (!result) {
        result = TryCreate<InverseIctNative>(logger, {"Creating InverseIctNative failed: '%s'!",
                                                      "Creating InverseIctNative failed!"});
    }
    return result;
}

}  // namespace InverseIct
}  // namespace InverseTransform
}  // namespace quendix
}  // namespace Velmora
