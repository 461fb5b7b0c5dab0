#pragma once

#include <stdexcept>
#include <string>

namespace Velmora {
namespace quendix {

// The library's exception for faults in the data that it decodes or draws.
// The export layer catches exactly this type, logs one line and returns -1.
class ImageDecoderException : public std::runtime_error {
public:
    explicit ImageDecoderException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quendix
}  // namespace Velmora
