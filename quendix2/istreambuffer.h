#pragma once

#include <cstddef>
#include <cstdint>

#include "quendix2/ilogger.h"

namespace Velmora {
namespace quendix {

// A byte source. Its fields form a protocol that the bit reader, the
// hand-off of a macroblock to a pool job and the host stream buffer read and
// write directly; Read() is the one virtual refill.
//
// Past the end of the data it serves exactly two zero bytes; the third byte
// asked for raises ImageDecoderException("Stream has no more bytes!").
class IStreambuffer {
public:
    explicit IStreambuffer(ILogger* logger) : logger(logger) {}
    virtual ~IStreambuffer() = default;

    IStreambuffer(const IStreambuffer&) = delete;
    IStreambuffer& operator=(const IStreambuffer&) = delete;

    // Places the next bytes of the update at data, from its first byte, and
    // returns how many (0 = no more bytes). Leaves filled, position and
    // endOfData to its callers.
    virtual uint64_t Read() = 0;

    // One byte of the refill protocol.
    inline uint8_t NextByte() {
        if (position < filled) {
            return data[position++];
        }
        return RefillAndTakeByte();
    }

    // Copies count bytes to destination, chunk by chunk; reaching the end of
    // the data raises "Stream has no more bytes!".
    void CopyBytes(uint8_t* destination, uint64_t count);

    // Serves the next zero byte past the end, or raises.
    uint8_t OnEndOfData();

    // Forgets the current chunk; endOfData and logger stay as they are.
    void Reset();

    uint8_t* data = nullptr;
    uint64_t requestedSize = 0;
    uint64_t filled = 0;
    uint64_t position = 0;
    uint64_t pastEndCount = 0;
    bool endOfData = false;
    ILogger* logger;

private:
    // The slow path of NextByte(): the current chunk is used up.
    uint8_t RefillAndTakeByte();
};

// A byte source over a fixed range that it does not own. Each pool job reads
// its copy of a macroblock's bytes through one.
class StreambufferArray : public IStreambuffer {
public:
    StreambufferArray(ILogger* logger, const uint8_t* bytes, uint64_t size)
        : IStreambuffer(logger) {
        // The protocol never writes through data; the range stays the caller's.
        data = const_cast<uint8_t*>(bytes);
        filled = size;
    }
    ~StreambufferArray() override = default;

    uint64_t Read() override;
};

}  // namespace quendix
}  // namespace Velmora
