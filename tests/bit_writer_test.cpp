#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/update_stream_writer.h"

using quendix_test::BitWriter;

namespace {

// The bytes of bits written most significant first, the last byte padded
// with zeros.
std::vector<uint8_t> Packed(const std::vector<bool>& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
    }
    return bytes;
}

void PutBits(std::vector<bool>& bits, uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        bits.push_back((value >> i) & 1u);
    }
}

}  // namespace

TEST(BitWriter, PutsOfEveryWidthFromEveryBitPositionLandMostSignificantFirst) {
    std::mt19937 rng(7);
    for (unsigned start = 0; start < 8; ++start) {
        for (unsigned count = 0; count <= 32; ++count) {
            BitWriter w;
            std::vector<bool> bits;
            for (unsigned i = 0; i < start; ++i) {
                w.PutBit(i & 1);
                bits.push_back(i & 1);
            }
            const uint32_t value = rng();
            w.Put(value, count);
            PutBits(bits, value, count);
            ASSERT_EQ(w.Bytes(), Packed(bits)) << "start " << start << ", count " << count;
            ASSERT_EQ(w.BitCount(), bits.size());
        }
    }
}

TEST(BitWriter, AppendedWritersOfAnyLengthKeepEveryBitInOrder) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; ++trial) {
        BitWriter out;
        std::vector<bool> bits;
        for (int part = 0; part < 6; ++part) {
            BitWriter more;
            const unsigned puts = rng() % 5;
            for (unsigned i = 0; i < puts; ++i) {
                const uint32_t value = rng();
                const unsigned count = rng() % 33;
                more.Put(value, count);
                PutBits(bits, value, count);
            }
            quendix_test::AppendBits(out, more);
            if (rng() % 4 == 0) {
                const unsigned fill = rng() & 1;
                out.AlignToByte(fill);
                while (bits.size() % 8 != 0) {
                    bits.push_back(fill);
                }
            }
        }
        ASSERT_EQ(out.Bytes(), Packed(bits)) << "trial " << trial;
        ASSERT_EQ(out.BitCount(), bits.size());
    }
}
