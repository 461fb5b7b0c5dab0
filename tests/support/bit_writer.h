#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quendix_test {

// Writes bits most significant first, as the decoders read them.
class BitWriter {
public:
    // Appends the low count bits of value (count 0..32), first bit most
    // significant.
    void Put(uint32_t value, unsigned count) {
        if (count > 32) {
            throw std::invalid_argument("BitWriter::Put takes at most 32 bits");
        }
        // The bits in turn, as many as the last byte has room for at once.
        while (count != 0) {
            if (bitsInLast == 0) {
                bytes.push_back(0);
            }
            const unsigned room = 8 - bitsInLast;
            const unsigned n = count < room ? count : room;
            count -= n;
            const uint32_t part = (value >> count) & ((1u << n) - 1);
            bytes.back() |= static_cast<uint8_t>(part << (room - n));
            bitsInLast = (bitsInLast + n) & 7;
            bitCount += n;
        }
    }

    void PutBit(unsigned bit) {
        if (bitsInLast == 0) {
            bytes.push_back(0);
        }
        if (bit) {
            bytes.back() |= static_cast<uint8_t>(0x80u >> bitsInLast);
        }
        bitsInLast = (bitsInLast + 1) & 7;
        ++bitCount;
    }

    // Pads with fill bits up to the next byte boundary.
    void AlignToByte(unsigned fill = 0) {
        while (bitsInLast != 0) {
            PutBit(fill);
        }
    }

    void Append(const std::vector<uint8_t>& more) {
        AlignToByte();
        bytes.insert(bytes.end(), more.begin(), more.end());
        bitCount += 8 * more.size();
    }

    uint64_t BitCount() const { return bitCount; }
    const std::vector<uint8_t>& Bytes() const { return bytes; }

private:
    std::vector<uint8_t> bytes;
    unsigned bitsInLast = 0;
    uint64_t bitCount = 0;
};

}  // namespace quendix_test
