#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quendix2/zeroed_buffer.h"

using Velmora::quendix::ZeroedBuffer;

namespace {

std::vector<uint8_t> Bytes(const ZeroedBuffer& buffer) {
    return {buffer.data(), buffer.data() + buffer.size()};
}

void Fill(ZeroedBuffer& buffer, uint8_t value) {
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer.data()[i] = value;
    }
}

}  // namespace

// Growing keeps the old bytes and adds zeros; shrinking keeps the first
// bytes, and growing again after a shrink reads zero where the dropped bytes
// were, never their old values.
TEST(ZeroedBufferTest, ResizingKeepsTheFirstBytesAndZerosTheRest) {
    ZeroedBuffer buffer(4);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0, 0, 0, 0}));
    Fill(buffer, 7);

    buffer.resize(6);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{7, 7, 7, 7, 0, 0}));
    Fill(buffer, 9);

    buffer.resize(2);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{9, 9}));
    buffer.resize(5);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{9, 9, 0, 0, 0}));

    // The same size changes nothing, not even the address.
    const uint8_t* const before = buffer.data();
    buffer.resize(5);
    EXPECT_EQ(buffer.data(), before);

    buffer.resize(0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
    buffer.resize(3);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(ZeroedBufferTest, ASizeBeyondTheMaximumIsALengthErrorThatChangesNothing) {
    ZeroedBuffer empty;
    EXPECT_THROW(empty.resize(ZeroedBuffer::max_size() + 1), std::length_error);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.data(), nullptr);

    ZeroedBuffer buffer(3);
    Fill(buffer, 5);
    EXPECT_THROW(buffer.resize(SIZE_MAX), std::length_error);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{5, 5, 5}));
}
