#pragma once

#include <memory>
#include <utility>

#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/inverse_transform/iinverse_ict.h"

namespace quendix_test {

// An ICT decoder used only for its tables and its block decoder: no
// renderer, no byte source, no pool, the given transform. Its threading line
// goes nowhere.
inline std::unique_ptr<Velmora::quendix::ImageDecoderIct> MakeIctTableDecoder(
    std::shared_ptr<Velmora::quendix::InverseTransform::InverseIct::IInverseIct> transform) {
    struct SilentLogger : Velmora::quendix::ILogger {
        void Log(const char*) override {}
    };
    static SilentLogger logger;
    return std::make_unique<Velmora::quendix::ImageDecoderIct>(nullptr, nullptr, &logger, 0, 1, 0,
                                                               std::move(transform));
}

}  // namespace quendix_test
