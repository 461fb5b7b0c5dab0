/*
 * Refills a byte source chunk by chunk and settles what readers get once it runs dry. Single-byte
 * and bulk reads advance the same position, and the first Read() that returns 0 latches endOfData,
 * after which neither path calls Read() again.
 */
#include "quendix2/istreambuffer.h"

#include <algorithm>
#include <cstring>

#include "quendix2/image_decoder_exception.h"

namespace Velmora {
namespace quendix {

namespace {
const char kNoMoreBytes[] = "Stream has no more bytes!";
}

uint8_t IStreambuffer::RefillAndTakeByte() {
    if (endOfData) {
        return OnEndOfData();
    }
    const uint64_t n = Read();
    if (n == 0) {
        endOfData = true;
        return OnEndOfData();
    }
    filled = n;
    position = 1;
    return data[0];
}

// pastEndCount rises to 2 over two calls; the third throws and leaves it at 2, so later calls
// throw too until Reset().
uint8_t IStreambuffer::OnEndOfData() {
    if (pastEndCount < 2) {
        ++pastEndCount;
        return 0;
    }
    throw ImageDecoderException(kNoMoreBytes);
}

void IStreambuffer::CopyBytes(uint8_t* destination, uint64_t count) {
    uint64_t copied = 0;
    while (copied < count) {
        const uint64_t want = count - copied;
        uint64_t chunk;
        if (position < filled) {
            chunk = std::min(want, filled - position);
            std::memcpy(destination + copied, data + position, chunk);
            position += chunk;
        } else if (endOfData) {
            // OnEndOfData() returns 0 or throws, so the copy ends here either way; bytes from
            // earlier rounds stay in destination.
            chunk = OnEndOfData();
        } else {
            const uint64_t m = Read();
            if (m == 0) {
                endOfData = true;
                chunk = OnEndOfData();
            } else {
                chunk = std::min(want, m);
                std::memcpy(destination + copied, data, chunk);
                filled = m;
                position = chunk;
            }
        }
        // A zero byte served past the end is never copied as data.
        if (chunk == 0) {
            throw ImageDecoderException(kNoMoreBytes);
        }
        copied += chunk;
    }
}

void IStreambuffer::Reset() {
    data = nullptr;
    requestedSize = 0;
    filled = 0;
    position = 0;
    pastEndCount = 0;
}

// The constructor already exposed the whole range as one chunk, so a refill can only mean the end.
uint64_t StreambufferArray::Read() {
    return 0;
}

}  // namespace quendix
}  // namespace Velmora
