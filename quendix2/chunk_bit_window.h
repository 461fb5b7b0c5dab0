#pragma once

#include <cstdint>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/istreambuffer.h"

namespace Velmora {
namespace quendix {

// Reads ahead of a BitStreamReader with a 64-bit window, for a decode loop
// that takes many short fields: the reader's reserve bits first, then the
// bytes of its byte source's current chunk from position on. Neither the
// reader nor the byte source changes until Commit, which sets the four
// reader words and the position exactly as Receive calls taking the same
// bits would have left them. The window never reads outside the chunk; bits
// past its end read as 0, and Commit then refuses, since the reader would
// have asked the byte source for more.
//
// It starts only where those Receive calls leave a state that depends on
// nothing but the bits taken: the reader holds no look-ahead bits, and fewer
// than 8 reserve bits (CanStart). Every Receive from there leaves bitCount
// at 0, takes the fewest whole bytes that hold the bits asked for, and keeps
// the rest of the last byte as reserve.
class ChunkBitWindow {
public:
    static bool CanStart(const BitStreamReader& reader) {
        return reader.bitCount == 0 && reader.reserveBits < 8;
    }

    explicit ChunkBitWindow(const BitStreamReader& reader)
        : data(reader.stream->data),
          filled(reader.stream->filled),
          start(reader.stream->position),
          next(reader.stream->position),
          startBits(reader.reserveBits),
          window(reader.reserveBits != 0 ? uint64_t{reader.reserve} << (64 - reader.reserveBits)
                                         : 0),
          held(reader.reserveBits) {}

    // Afterwards at least 56 bits are held.
    inline void Refill() {
        if (next + 8 <= filled) {
            window |= Load64(data + next) >> held;
            next += (63 - held) >> 3;
            held |= 56;
        } else {
            RefillNearEnd();
        }
    }

    // The next n bits (1 <= n <= held), first bit most significant, without
    // taking them.
    inline uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(window >> (64 - n)); }

    // The held bits at the top, and whatever lies below them.
    inline uint64_t Bits() const { return window; }

    // Takes n bits (n <= held).
    inline void Skip(uint32_t n) {
        window <<= n;
        held -= n;
    }

    inline uint32_t Take(uint32_t n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }

    // Sets the reader and its byte source's position as Receive calls of
    // the bits taken would have left them; false, changing nothing, when
    // those calls would have needed bytes past the chunk.
    bool Commit(BitStreamReader& reader) const {
        const uint64_t taken = startBits + 8 * (next - start) - held;
        const uint64_t bytes = taken > startBits ? (taken - startBits + 7) / 8 : 0;
        if (start + bytes > filled) {
            return false;
        }
        const uint32_t reserveBits = static_cast<uint32_t>(startBits + 8 * bytes - taken);
        reader.bitBuffer = 0;
        reader.bitCount = 0;
        reader.reserve = reserveBits != 0 ? static_cast<uint32_t>(window >> (64 - reserveBits)) : 0;
        reader.reserveBits = reserveBits;
        reader.stream->position = start + bytes;
        return true;
    }

private:
    static inline uint64_t Load64(const uint8_t* b) {
        // Compilers turn this into one load and a byte swap.
        return (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) |
               (uint64_t{b[3]} << 32) | (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
               (uint64_t{b[6]} << 8) | uint64_t{b[7]};
    }

    // Byte by byte within the chunk's last 8 bytes, and zeros past its end.
    // The bits below the held ones are always a prefix of the byte at next,
    // so loading that byte again over them changes nothing.
    void RefillNearEnd() {
        while (held < 56) {
            const uint64_t byte = next < filled ? data[next] : 0;
            window |= byte << (56 - held);
            held += 8;
            ++next;
        }
    }

    const uint8_t* data;
    uint64_t filled;
    uint64_t start;  // the position when the window started
    uint64_t next;   // the next byte to load; may run past filled
    uint32_t startBits;
    uint64_t window;  // the bits ahead, first at the top
    uint32_t held;    // valid bits at the top of window, at most 63
};

}  // namespace quendix
}  // namespace Velmora
