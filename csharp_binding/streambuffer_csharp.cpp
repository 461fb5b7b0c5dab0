#include "csharp_binding/streambuffer_csharp.h"

#include <stdexcept>

#include "quendix2/image_decoder_exception.h"

namespace Velmora {
namespace quendix {

StreambufferCSharp::StreambufferCSharp(ILogger* logger, ReadCallback readCallback,
                                       ReleaseCallback releaseCallback)
    : IStreambuffer(logger), readCallback(readCallback), releaseCallback(releaseCallback) {}

StreambufferCSharp::~StreambufferCSharp() = default;

void StreambufferCSharp::Prepare(uint64_t size) {
    // Grow first, so that a failure leaves the object as it was.
    if (buffer.size() < size) {
        if (size > buffer.max_size()) {
            throw std::length_error(
                "StreambufferCSharp::Prepare: size beyond the buffer's maximum");
        }
        buffer.resize(size);
    }
    requestedSize = size;
    filled = 0;
    position = 0;
    pastEndCount = 0;
    data = BufferStart();
    endOfData = false;
}

uint64_t StreambufferCSharp::Read() {
    // The client is asked for the whole update every time, at the start of
    // the buffer, whatever earlier reads delivered.
    const int32_t size = static_cast<int32_t>(requestedSize);
    const int32_t result = readCallback(BufferStart(), size);
    // More than was asked for would put filled past the end of the buffer.
    if (result < 0 || result > size) {
        throw ImageDecoderException("Unable to read from csharp buffer!");
    }
    return static_cast<uint64_t>(result);
}

void StreambufferCSharp::Finish() {
    // A client without a release callback never gets a tail back.
    if (position < filled && releaseCallback != nullptr) {
        releaseCallback(BufferStart(), static_cast<int32_t>(position),
                        static_cast<int32_t>(filled - position));
    }
    Reset();
}

}  // namespace quendix
}  // namespace Velmora
