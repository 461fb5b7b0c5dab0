#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/iimage_decoder.h"
#include "quendix2/istreambuffer.h"

namespace quendix_test {

// A handed-off macroblock as a pool job receives it: the four reader words
// at the hand-off and the copied bytes, of which the first `served` are what
// the job's byte source serves and the rest the slack that only wide loads
// may touch.
struct JobCopy {
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
    uint32_t reserve = 0;
    uint32_t reserveBits = 0;
    std::vector<uint8_t> bytes;
    size_t served = 0;
};

// The job copy of a payload: its first bitCount + reserveBits bits (up to 16
// look-ahead bits, fewer than 8 reserve bits) go into the words and the bits
// up to the next byte are dropped, as if the decoder's reader had consumed
// them; the bytes after them follow, then servedZeros zero bytes, then the
// slack, filled with junk that must never show and ending the allocation.
inline JobCopy MakeJobCopy(std::vector<uint8_t> payload, uint32_t bitCount, uint32_t reserveBits,
                           size_t servedZeros) {
    JobCopy copy;
    const uint32_t held = bitCount + reserveBits;
    const size_t size = payload.size();
    // Held bits past the payload's end are 0.
    payload.resize(size + 4, 0);
    uint64_t head = 0;
    for (size_t i = 0; i < 4; ++i) {
        head = (head << 8) | payload[i];
    }
    const uint64_t heldValue = held != 0 ? head >> (32 - held) : 0;
    copy.bitBuffer = static_cast<uint32_t>(heldValue >> reserveBits);
    copy.bitCount = bitCount;
    copy.reserve = static_cast<uint32_t>(heldValue & ((1u << reserveBits) - 1));
    copy.reserveBits = reserveBits;
    const size_t heldBytes = std::min<size_t>((held + 7) / 8, size);
    copy.bytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(heldBytes),
                      payload.begin() + static_cast<std::ptrdiff_t>(size));
    copy.bytes.resize(copy.bytes.size() + servedZeros, 0);
    copy.served = copy.bytes.size();
    copy.bytes.resize(copy.served + Velmora::quendix::IImageDecoder::kJobCopySlack, 0xA5);
    return copy;
}

// What a job decodes a copy with: a byte source over its served bytes and a
// reader with its words.
struct JobCopyReader {
    explicit JobCopyReader(const JobCopy& copy)
        : source(nullptr, copy.bytes.data(), copy.served),
          reader(&source, copy.bitBuffer, copy.bitCount, copy.reserve, copy.reserveBits) {}

    Velmora::quendix::StreambufferArray source;
    Velmora::quendix::BitStreamReader reader;
};

}  // namespace quendix_test
