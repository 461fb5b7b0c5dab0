#pragma once

// The fixed header of a raw input of the LBE fuzzer, shared with the tool
// that writes its seeds: every field is taken modulo its range, so any bytes
// are a valid header.

#include <cstddef>
#include <cstdint>

struct LbeFuzzHeader {
    static constexpr size_t kSize = 16;

    int32_t version = 0;       // 0..3
    int32_t chromaFormat = 0;  // 0..3 (3 is no format the codec knows)
    int32_t threads = 0;       // 0..4
    uint32_t flags = 0;
    uint16_t frameWidth = 0;  // multiples of 16 up to 128
    uint16_t frameHeight = 0;
    uint16_t width = 0;  // anything up to 255: fitting, too large or ragged
    uint16_t height = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    int chunkMode = 0;          // 0 whole, 1 one byte per read, 2 varying chunks
    size_t failAfterReads = 0;  // 0 never, else the read that fails
    int misuse = 0;             // 0..7: a client's mistake (kinds in the fuzzer), 0 none

    static LbeFuzzHeader Parse(const uint8_t* data, size_t size) {
        uint8_t b[kSize] = {};
        for (size_t i = 0; i < kSize && i < size; ++i) {
            b[i] = data[i];
        }
        LbeFuzzHeader h;
        h.version = b[0] % 4;
        h.misuse = (b[0] >> 2) % 8;
        h.chromaFormat = b[1] % 4;
        h.threads = b[2] % 5;
        h.flags = static_cast<uint32_t>(b[3]) | (static_cast<uint32_t>(b[4]) << 8) |
                  (static_cast<uint32_t>(b[5]) << 16) | (static_cast<uint32_t>(b[6]) << 24);
        h.frameWidth = static_cast<uint16_t>(16 * (b[7] % 9));
        h.frameHeight = static_cast<uint16_t>(16 * (b[8] % 9));
        h.width = b[9];
        h.height = b[10];
        h.x = static_cast<uint16_t>(b[11] | (b[12] << 8));
        h.y = b[13];
        h.chunkMode = b[14] % 3;
        h.failAfterReads = (b[15] & 0xF0) == 0xF0 ? 1 + (b[15] & 3) : 0;
        return h;
    }

    // The bytes that Parse reads back as this header (fields in range).
    void Write(uint8_t out[kSize]) const {
        out[0] = static_cast<uint8_t>(version | (misuse << 2));
        out[1] = static_cast<uint8_t>(chromaFormat);
        out[2] = static_cast<uint8_t>(threads);
        out[3] = static_cast<uint8_t>(flags);
        out[4] = static_cast<uint8_t>(flags >> 8);
        out[5] = static_cast<uint8_t>(flags >> 16);
        out[6] = static_cast<uint8_t>(flags >> 24);
        out[7] = static_cast<uint8_t>(frameWidth / 16);
        out[8] = static_cast<uint8_t>(frameHeight / 16);
        out[9] = static_cast<uint8_t>(width);
        out[10] = static_cast<uint8_t>(height);
        out[11] = static_cast<uint8_t>(x);
        out[12] = static_cast<uint8_t>(x >> 8);
        out[13] = static_cast<uint8_t>(y);
        out[14] = static_cast<uint8_t>(chunkMode);
        out[15] = failAfterReads ? static_cast<uint8_t>(0xF0 | ((failAfterReads - 1) & 3)) : 0;
    }
};
