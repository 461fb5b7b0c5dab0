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
        IStreambuffer& source = *stream;
        if (source.filled - source.position < 2) {
            FillNearChunkEnd(n);
            return;
        }
        // At least two bytes are left in the chunk, which is the most one
        // call can take: compute how many are needed (0, 1 or 2) and take
        // them without a branch on the widths, which change at every call.
        const uint32_t need = n > bitCount ? n - bitCount : 0;
        const uint32_t missing = need > reserveBits ? need - reserveBits : 0;
        const uint32_t takenBits = (missing + 7) & ~7u;
        const uint8_t* next = source.data + source.position;
        const uint32_t twoBytes = (static_cast<uint32_t>(next[0]) << 8) | next[1];
        reserve = (reserve << takenBits) | (twoBytes >> (16 - takenBits));
        reserveBits += takenBits;
        source.position += takenBits / 8;
        MoveReserve(need);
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
    // Moves need bits from the reserve, which holds at least that many, into
    // the look-ahead.
    inline void MoveReserve(uint32_t need) {
        const uint32_t r = reserveBits - need;
        bitBuffer = (bitBuffer << need) | (reserve >> r);
        reserve &= (1u << r) - 1;
        reserveBits = r;
        bitCount += need;
    }

    // Fill where fewer than two bytes of the chunk are left: byte by byte
    // through the refill protocol.
    inline void FillNearChunkEnd(uint32_t n) {
        if (bitCount >= n) {
            return;
        }
        const uint32_t need = n - bitCount;
        while (reserveBits < need) {
            reserve = (reserve << 8) | stream->NextByte();
            reserveBits += 8;
        }
        MoveReserve(need);
    }

    [[noreturn]] static void ThrowStallOverflow();
};

}  // namespace quendix
}  // namespace Velmora
