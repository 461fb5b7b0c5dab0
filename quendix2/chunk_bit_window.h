#pragma once

#include <cstdint>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/istreambuffer.h"

namespace Velmora {
namespace quendix {

// Reads ahead of a BitStreamReader with a 64-bit window, for a decode loop
// that takes many short fields: the bits the reader holds first (look-ahead,
// then reserve), then the bytes of its byte source's current chunk from
// position on. Neither the reader nor the byte source changes until one of
// the commits sets the four reader words and the position exactly as the
// reader's own steps taking the same bits would have left them.
//
// The window loads 8 bytes at a time while they lie within the chunk and the
// slack after it (bytes that the caller guarantees may be read, such as the
// room a job copy keeps after its record and never serves), then one byte at
// a time, with zeros past the chunk. A commit refuses, changing nothing,
// when the reader's steps would have asked the byte source for bytes past
// the chunk: they would have refilled it or met the end of the data, which
// the window does not model. So bits past the chunk may be decoded, but are
// never committed.
class ChunkBitWindow {
public:
    ChunkBitWindow(const BitStreamReader& reader, uint64_t slack)
        : data(reader.stream->data),
          lastLoad(static_cast<int64_t>(reader.stream->filled + slack) - 8),
          next(reader.stream->position),
          window(HeldBits(reader)),
          held(reader.bitCount + reader.reserveBits),
          start(reader.stream->position),
          startBits(reader.bitCount + reader.reserveBits),
          startBitCount(reader.bitCount),
          filled(reader.stream->filled) {}

    // Afterwards at least 56 bits are held.
    inline void Refill() {
        if (static_cast<int64_t>(next) <= lastLoad) {
            window |= LoadBigEndian(data + next) >> held;
            next += (63 - held) >> 3;
            held |= 56;
        } else {
            const NearEndBytes bytes = LoadNearEnd(data, filled, next, held);
            window |= bytes.bits;
            next = bytes.next;
            held = bytes.held;
        }
    }

    // The next n bits (1 <= n <= held), first bit most significant, without
    // taking them.
    inline uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(window >> (64 - n)); }

    // The n bits (1 <= n) after the next skipped ones (skipped + n <= held).
    inline uint32_t PeekAfter(uint32_t skipped, uint32_t n) const {
        return static_cast<uint32_t>((window << skipped) >> (64 - n));
    }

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

    // Whether the chunk holds the bits taken and lookAhead more.
    inline bool ChunkHolds(uint32_t lookAhead) const {
        return 8 * next + lookAhead <= 8 * filled + held;
    }

    // Sets the reader and its byte source's position as Receive calls of
    // the bits taken would have left them. False, changing nothing, when
    // those calls would have needed bytes past the chunk.
    inline bool CommitAsReceived(BitStreamReader& reader) const {
        // Receive takes look-ahead bits first; once a field has needed more,
        // the look-ahead stays empty after every call.
        const uint64_t taken = Taken();
        const uint32_t lookAhead =
            taken < startBitCount ? static_cast<uint32_t>(startBitCount - taken) : 0;
        return Commit(reader, taken, taken, lookAhead);
    }

    // Sets them as a table lookup ending at the bits taken leaves them: a
    // 16-bit Receive from codeBits (1..16) before that point on, then the
    // window's 16 - codeBits bits after the code stalled back into the
    // look-ahead. Every earlier field must have ended before that window
    // did, and at least 23 - codeBits bits must be held (a Refill before the
    // lookup ensures both for codes and values of up to 32 bits). False,
    // changing nothing, when the window's bytes reach past the chunk.
    inline bool CommitAsStalledWindow(BitStreamReader& reader, uint32_t codeBits) const {
        const uint64_t taken = Taken();
        const uint32_t lookAhead = 16 - codeBits;
        return Commit(reader, taken, taken + lookAhead, lookAhead);
    }

private:
    // The 8 bytes from b on as one number, first byte most significant.
    static inline uint64_t LoadBigEndian(const uint8_t* b) {
        // Compilers turn this into one load and a byte swap.
        return (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) | (uint64_t{b[2]} << 40) |
               (uint64_t{b[3]} << 32) | (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
               (uint64_t{b[6]} << 8) | uint64_t{b[7]};
    }

    // What the refill near the end of what may be loaded adds: the bytes
    // from next on, one at a time, to be ORed in below the held bits.
    struct NearEndBytes {
        uint64_t bits;
        uint64_t next;
        uint32_t held;
    };
    // Byte by byte, zeros past the chunk, until at least 56 bits are held.
    // The bits below the held ones are always a prefix of the byte at next,
    // so loading that byte again over them changes nothing. It works on
    // values, so that the window's fields can stay in registers around the
    // call.
    static NearEndBytes LoadNearEnd(const uint8_t* data, uint64_t filled, uint64_t next,
                                    uint32_t held);

    // The bits taken since the window started, counted from the first bit
    // the reader held.
    inline uint64_t Taken() const { return startBits + 8 * (next - start) - held; }

    // The reader after its steps have taken `taken` bits and asked for
    // neededBits (both counted as Taken() counts), holding lookAhead of the
    // bits after the ones taken in its look-ahead.
    inline bool Commit(BitStreamReader& reader, uint64_t taken, uint64_t neededBits,
                       uint32_t lookAhead) const {
        // The reader's steps take the fewest whole bytes after the bits it
        // held that cover every bit asked for, and no byte ahead of need.
        const uint64_t bytes = neededBits > startBits ? (neededBits - startBits + 7) / 8 : 0;
        if (start + bytes > filled) {
            return false;
        }
        // The bits it then holds follow the ones taken: lookAhead of them in
        // the look-ahead, the rest of the last byte taken in the reserve.
        const uint32_t left = static_cast<uint32_t>(startBits + 8 * bytes - taken);
        const uint32_t reserveBits = left - lookAhead;
        const uint64_t value = left != 0 ? window >> (64 - left) : 0;
        reader.bitBuffer = static_cast<uint32_t>(value >> reserveBits);
        reader.bitCount = lookAhead;
        reader.reserve = static_cast<uint32_t>(value & ((uint64_t{1} << reserveBits) - 1));
        reader.reserveBits = reserveBits;
        reader.stream->position = start + bytes;
        return true;
    }

    // The bits the reader holds, look-ahead first, at the top.
    static inline uint64_t HeldBits(const BitStreamReader& reader) {
        const uint32_t bits = reader.bitCount + reader.reserveBits;
        return bits != 0 ? ((uint64_t{reader.bitBuffer} << reader.reserveBits) | reader.reserve)
                               << (64 - bits)
                         : 0;
    }

    // What the decode loops use first, then what the commits use. No two
    // fields taken from the byte source sit side by side in its order: the
    // compiler would fill them with one wide load, which would span the
    // reader's last store of the position and wait for it.
    const uint8_t* data;
    int64_t lastLoad;        // the last byte an 8-byte load may start at
    uint64_t next;           // the next byte to load; may run past filled
    uint64_t window;         // the bits ahead, first at the top
    uint32_t held;           // valid bits at the top of window, at most 63
    uint64_t start;          // the position when the window started
    uint32_t startBits;      // bits the reader held when the window started
    uint32_t startBitCount;  // of which look-ahead bits
    uint64_t filled;
};

}  // namespace quendix
}  // namespace Velmora
