#include "quendix2/chunk_bit_window.h"

namespace Velmora {
namespace quendix {

void ChunkBitWindow::RefillNearEnd() {
    while (held < 56) {
        const uint64_t byte = next < filled ? data[next] : 0;
        window |= byte << (56 - held);
        held += 8;
        ++next;
    }
}

}  // namespace quendix
}  // namespace Velmora
