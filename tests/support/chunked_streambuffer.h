#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "quendix2/image_decoder_exception.h"
#include "quendix2/istreambuffer.h"

namespace quendix_test {

// A byte source that hands out a fixed byte sequence in chunks, the way a
// host delivers an update over several reads: each Read() places the next
// chunk at the start of one buffer (so it overwrites the previous chunk) and
// returns its length, then 0 once every byte has gone out.
//
// Chunk sizes are taken in order from the list given; the last one repeats
// (an empty list means one chunk of everything).
// The buffer is exactly as large as the largest chunk, so a reader that runs
// past a chunk shows up under AddressSanitizer.
class ChunkedStreambuffer : public Velmora::quendix::IStreambuffer {
public:
    ChunkedStreambuffer(std::vector<uint8_t> bytes, std::vector<uint64_t> chunkSizes,
                        Velmora::quendix::ILogger* logger = nullptr)
        : IStreambuffer(logger), bytes(std::move(bytes)), chunkSizes(std::move(chunkSizes)) {
        if (this->chunkSizes.empty()) {
            this->chunkSizes.push_back(this->bytes.size());
        }
        uint64_t largest = 1;
        for (uint64_t size : this->chunkSizes) {
            largest = std::max(largest, size);
        }
        chunk.resize(largest);
        data = chunk.data();
    }

    ChunkedStreambuffer(std::vector<uint8_t> bytes, uint64_t chunkSize,
                        Velmora::quendix::ILogger* logger = nullptr)
        : ChunkedStreambuffer(std::move(bytes), std::vector<uint64_t>{chunkSize}, logger) {}

    uint64_t Read() override {
        ++readCalls;
        if (readCalls == failingRead) {
            throw Velmora::quendix::ImageDecoderException("injected read failure");
        }
        const uint64_t left = bytes.size() - delivered;
        const uint64_t size = std::min<uint64_t>(
            left, chunkSizes[std::min<size_t>(readCalls - 1, chunkSizes.size() - 1)]);
        if (size > 0) {
            std::memcpy(chunk.data(), bytes.data() + delivered, size);
        }
        delivered += size;
        return size;
    }

    // Starts over with the bytes of a host's next update, delivered in
    // chunks of chunkSize (0 = all at once): the counters and the end of
    // data start again.
    void Load(std::vector<uint8_t> newBytes, uint64_t chunkSize = 0) {
        bytes = std::move(newBytes);
        chunkSizes.assign(1, chunkSize != 0 ? chunkSize : bytes.size());
        chunk.resize(std::max<uint64_t>({chunk.size(), chunkSizes[0], 1}));
        Reset();
        data = chunk.data();
        endOfData = false;
        readCalls = 0;
        delivered = 0;
    }

    // The read with this 1-based number raises ImageDecoderException
    // ("injected read failure") and delivers nothing; 0 = never.
    uint64_t failingRead = 0;

    // Reads made so far, the failing one included.
    uint64_t readCalls = 0;

    // Bytes delivered by all reads so far.
    uint64_t delivered = 0;

private:
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> chunkSizes;
    std::vector<uint8_t> chunk;
};

}  // namespace quendix_test
