#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "quendix2/ilogger.h"

namespace quendix_test {

// A logger that keeps every message. It can be told to throw on messages
// that contain a given text, which makes a constructor that logs fail.
class RecordingLogger : public Velmora::quendix::ILogger {
public:
    void Log(const char* message) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!throwOn.empty() && std::string(message).find(throwOn) != std::string::npos) {
            if (throwOnce) {
                throwOn.clear();
            }
            if (throwNonStandard) {
                throw 42;
            }
            throw std::runtime_error("injected failure");
        }
        messages.emplace_back(message);
    }

    // The next message containing text throws std::runtime_error("injected
    // failure") (or an int when nonStandard) instead of being kept.
    void ThrowOn(const std::string& text, bool once = true, bool nonStandard = false) {
        std::lock_guard<std::mutex> lock(mutex);
        throwOn = text;
        throwOnce = once;
        throwNonStandard = nonStandard;
    }

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> messages;
    std::string throwOn;
    bool throwOnce = true;
    bool throwNonStandard = false;
};

}  // namespace quendix_test
