#include "quendix2/client_postprocessing_native.h"

namespace Velmora {
namespace quendix {

namespace {

constexpr unsigned kSegmentPixels = 16;

// The rule for one pixel; false when the pixel keeps its value.
bool PostprocessPixel(uint32_t pixel, unsigned m, uint32_t* result) {
    const unsigned r = (pixel >> 16) & 0xFF;
    const unsigned g = (pixel >> 8) & 0xFF;
    const unsigned b = pixel & 0xFF;
    // The weights sum to 256, so l stays within 0 to 255 and a grey pixel's l is its own value.
    const unsigned l = (77 * r + 150 * g + 29 * b) >> 8;
    unsigned channels[3] = {r, g, b};
    // Here l is at least 2, so the division is defined: m = 50, l = 100 takes c = 200 to 100.
    if (l >= m + 2) {
        for (unsigned& c : channels) {
            c = m * c / l;
        }
    } else if (m >= l + 2) {
        // Here l is at most 253, so 255 - l is at least 2: m = 200, l = 100 takes c = 100 to 255 -
        // 155 * 55 / 155 = 200.
        for (unsigned& c : channels) {
            c = 255 - (255 - c) * (255 - m) / (255 - l);
        }
    } else {
        return false;
    }
    *result = 0xFF000000u | channels[0] << 16 | channels[1] << 8 | channels[2];
    return true;
}

}  // namespace

ClientPostprocessingNative::ClientPostprocessingNative() = default;

ClientPostprocessingNative::~ClientPostprocessingNative() = default;

void ClientPostprocessingNative::PostprocessRow(uint32_t* pixels, const uint8_t* luma,
                                                const uint8_t* skipMask, unsigned segments) {
    for (unsigned k = 0; k < segments; ++k) {
        if (skipMask[k] != 0) {
            continue;
        }
        for (unsigned i = k * kSegmentPixels; i < (k + 1) * kSegmentPixels; ++i) {
            uint32_t changed;
            if (PostprocessPixel(pixels[i], luma[i], &changed)) {
                pixels[i] = changed;
            }
        }
    }
}

}  // namespace quendix
}  // namespace Velmora
