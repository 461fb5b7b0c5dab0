#pragma once

#include <cstdint>

namespace quendix_test {

// One update as a client asks for it: the stream version and chroma format
// its decoder is made with, and the flags, frame size and rectangle of the
// perform call. By default a 16 x 16 LBE mode-2 update of version 1 that
// fills a 16 x 16 frame.
struct UpdateRequest {
    uint32_t version = 1;
    uint32_t chromaFormat = 0;
    uint32_t flags = 2;
    uint16_t frameWidth = 16;
    uint16_t frameHeight = 16;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 16;
    uint16_t height = 16;
};

}  // namespace quendix_test
