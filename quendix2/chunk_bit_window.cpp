/*
 * Supplies Refill with single bytes once an eight-byte load no longer fits.
 */
#include "quendix2/chunk_bit_window.h"

namespace Velmora {
namespace quendix {

ChunkBitWindow::NearEndBytes ChunkBitWindow::LoadNearEnd(const uint8_t* data, uint64_t filled,
                                                         uint64_t next, uint32_t held) {
    NearEndBytes bytes{0, next, held};
    while (bytes.held < 56) {
        const uint64_t byte = bytes.next < filled ? data[bytes.next] : 0;
        // With held at 50, the shift is 6 and held ends at 58.
        bytes.bits |= byte << (56 - bytes.held);
        bytes.held += 8;
        // Advances for padding zeros too, or Taken() would miscount.
        ++bytes.next;
    }
    return bytes;
}

}  // namespace quendix
}  // namespace Velmora
