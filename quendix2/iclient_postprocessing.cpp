#include "quendix2/iclient_postprocessing.h"

namespace Velmora {
namespace quendix {

// Why it is exact:
// - n * 65536 < 2^24 and d are exact floats and the division is correctly
//   rounded. The true quotient is k + r / d with 0 <= r < d; for r > 0 it lies
//   at least 1/d >= 1/255 below k + 1, while the rounded quotient, below
//   65536, is within 1/512 of it and not below the float k. Truncating gives
//   exactly k, so S = k + 1 exceeds n * 65536 / d by some e in (0, 1], and
//   S <= floor(254 * 65536 / 255) + 1 = 65280.
// - c * S / 65536 = c * n / d + c * e / 65536, where c * n / d = j + s / d
//   with s <= d - 1, and c * e / 65536 <= 255 / 65536 < 1/255 <= 1/d. The sum
//   lies in [j, j + 1), so the shift gives j.
uint8_t ClientPostprocessingQuotient(uint8_t c, uint8_t n, uint8_t d) {
    const uint32_t reciprocal =
        static_cast<uint32_t>(static_cast<float>(uint32_t{n} << 16) / static_cast<float>(d)) + 1;
    return static_cast<uint8_t>((c * (reciprocal & 0xFFFF)) >> 16);
}

}  // namespace quendix
}  // namespace Velmora
