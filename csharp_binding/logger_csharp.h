#pragma once

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {

// Forwards every message to the client's log callback, synchronously, on the
// thread that logged. The text is not stored.
class LoggerCSharp : public ILogger {
public:
    explicit LoggerCSharp(LogCallback callback) : callback(callback) {}
    ~LoggerCSharp() override = default;

    void Log(const char* message) override;

private:
    const LogCallback callback;
};

}  // namespace quendix
}  // namespace Velmora
