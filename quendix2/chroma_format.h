#pragma once

#include <cstdint>

namespace Velmora {
namespace quendix {

// What a chroma format means to the decoders and the renderer, in one place:
// how the chroma planes are subsampled, how many chroma samples and 8 x 8
// blocks of each component a 16 x 16 macroblock holds, and which draw the
// format takes. Plain data, so that every kernel may read it whatever its
// instruction set.
struct ChromaFormat {
    // The draw family of the format; None for codes that no codec decodes.
    enum class Layout : uint8_t { Yuv420, Yuv422, Yuv444, None };

    Layout layout;
    // The subsampling divisors of the chroma planes, horizontal and vertical:
    // 4:2:0 (2, 2), 4:2:2 (2, 1), 4:4:4 and the undecoded formats (1, 1).
    uint8_t divX;
    uint8_t divY;
    // Chroma samples of one component in one macroblock: its width, its
    // rows, their product.
    uint8_t macroblockWidth;
    uint8_t macroblockRows;
    uint16_t samplesPerMacroblock;
    // 8 x 8 blocks of one chroma component in one macroblock (0: none).
    uint8_t blocksPerMacroblock;
};

constexpr ChromaFormat kChroma420{ChromaFormat::Layout::Yuv420, 2, 2, 8, 8, 64, 1};
constexpr ChromaFormat kChroma422{ChromaFormat::Layout::Yuv422, 2, 1, 8, 16, 128, 2};
constexpr ChromaFormat kChroma444{ChromaFormat::Layout::Yuv444, 1, 1, 16, 16, 256, 4};
// Codes 3 and up: nothing is decoded or drawn; divisors of 1 keep the plane
// sizing defined.
constexpr ChromaFormat kChromaNone{ChromaFormat::Layout::None, 1, 1, 0, 0, 0, 0};

// The format of a stream's chroma code: 0 = 4:2:0, 1 = 4:2:2, 2 = 4:4:4.
constexpr ChromaFormat ChromaFormatFromCode(uint32_t code) {
    return code == 0 ? kChroma420 : code == 1 ? kChroma422 : code == 2 ? kChroma444 : kChromaNone;
}

// The format of a draw family (None for Layout::None).
constexpr ChromaFormat FormatOfLayout(ChromaFormat::Layout layout) {
    return layout == ChromaFormat::Layout::Yuv420   ? kChroma420
           : layout == ChromaFormat::Layout::Yuv422 ? kChroma422
           : layout == ChromaFormat::Layout::Yuv444 ? kChroma444
                                                    : kChromaNone;
}

}  // namespace quendix
}  // namespace Velmora
