/*
 * Steps the byte source back over whole bytes the reader still holds, and keeps the overflow throw
 * out of line.
 */
#include "quendix2/bit_stream_reader.h"

#include <stdexcept>

namespace Velmora {
namespace quendix {

void BitStreamReader::GiveBackBytes() {
    const uint64_t held = (bitCount + reserveBits) / 8;
    if (held <= stream->pastEndCount) {
        return;
    }
    // With 21 bits held and one byte served past the end, 21 / 8 - 1 = 1 byte goes back.
    const uint64_t k = held - stream->pastEndCount;
    stream->position = k > stream->position ? 0 : stream->position - k;
}

void BitStreamReader::ThrowStallOverflow() {
    throw std::invalid_argument(
        "The given arguments to StallStreamBits would overflow the internal buffer!");
}

}  // namespace quendix
}  // namespace Velmora
