#pragma once

#include <cstdint>

#include "quendix2/istreambuffer.h"

namespace Velmora {
namespace quendix {

// Reads a byte source most significant bit first, with no byte stuffing. It
// holds up to 16 look-ahead bits (bitBuffer, right-aligned, bitCount valid)
// and, between operations, fewer than 8 reserve bits taken from the source
// but not yet moved into the look-ahead. Those four words are its whole
// state: copying them into a reader over a source that continues with the
// following bytes continues the same bit sequence.
class BitStreamReader {
public:
    BitStreamReader(IStreambuffer* stream, uint32_t bitBuffer, uint32_t bitCount, uint32_t reserve,
                    uint32_t reserveBits)
        : stream(stream),
          bitBuffer(bitBuffer),
          bitCount(bitCount),
          reserve(reserve),
          reserveBits(reserveBits) {}

    // Afterwards bitCount >= n (1 <= n <= 16). Takes whole bytes, only as
    // many as needed, never ahead of need.
    inline void Fill(uint32_t n) {
        if (bitCount >= n) {
            return;
        }
        const uint32_t need = n - bitCount;
        while (reserveBits < need) {
            reserve = (reserve << 8) | stream->NextByte();
            reserveBits += 8;
        }
        const uint32_t r = reserveBits - need;
        bitBuffer = (bitBuffer << need) | (reserve >> r);
        reserve &= (1u << r) - 1;
        reserveBits = r;
        bitCount = n;
    }

    // The next n bits (1 <= n <= 16) as an unsigned number, first bit most
    // significant.
    inline uint32_t Receive(uint32_t n) {
        Fill(n);
        const uint32_t r = bitCount - n;
        const uint32_t value = bitBuffer >> r;
        bitBuffer &= (1u << r) - 1;
        bitCount = r;
        return value;
    }

    // Puts count bits back into the look-ahead, after any bits still held;
    // raises std::invalid_argument, leaving the reader unchanged, when more
    // than 16 bits would be held. The test is written so that a huge count
    // cannot wrap the sum around and slip past it.
    inline void StallStreamBits(uint32_t value, uint32_t count) {
        if (count > 16 - bitCount) {
            ThrowStallOverflow();
        }
        bitBuffer = (bitBuffer << count) | (value & ((1u << count) - 1));
        bitCount += count;
    }

    inline void Clear() {
        bitBuffer = 0;
        bitCount = 0;
        reserve = 0;
        reserveBits = 0;
    }

    // Returns the whole bytes still held to the byte source (less the zero
    // bytes it served past its end), without moving its position below 0.
    void GiveBackBytes();

    IStreambuffer* stream;
    uint32_t bitBuffer;
    uint32_t bitCount;
    uint32_t reserve;
    uint32_t reserveBits;

private:
    [[noreturn]] static void ThrowStallOverflow();
};

}  // namespace quendix
}  // namespace Velmora
