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

bool ChunkBitWindow::CommitAsReceived(BitStreamReader& reader) const {
    // Receive takes look-ahead bits first; once a field has needed more, the
    // look-ahead stays empty after every call.
    const uint64_t taken = startBits + 8 * (next - start) - held;
    const uint32_t lookAhead =
        taken < startBitCount ? static_cast<uint32_t>(startBitCount - taken) : 0;
    return Commit(reader, taken, lookAhead);
}

bool ChunkBitWindow::CommitAsStalledWindow(BitStreamReader& reader, uint32_t codeBits) const {
    const uint64_t taken = startBits + 8 * (next - start) - held;
    const uint32_t lookAhead = 16 - codeBits;
    return Commit(reader, taken + lookAhead, lookAhead);
}

bool ChunkBitWindow::Commit(BitStreamReader& reader, uint64_t neededBits,
                            uint32_t lookAhead) const {
    // The reader's steps take the fewest whole bytes after the bits it held
    // that cover every bit asked for, and no byte ahead of need.
    const uint64_t bytes = neededBits > startBits ? (neededBits - startBits + 7) / 8 : 0;
    if (start + bytes > filled) {
        return false;
    }
    const uint64_t taken = startBits + 8 * (next - start) - held;
    // The bits it then holds follow the ones taken: lookAhead of them in the
    // look-ahead, the rest of the last byte taken in the reserve.
    const uint32_t left = static_cast<uint32_t>(startBits + 8 * bytes - taken);
    const uint32_t reserveBits = left - lookAhead;
    const uint64_t value = left != 0 ? window >> (64 - left) : 0;
    reader.bitBuffer = static_cast<uint32_t>(value >> reserveBits);
    reader.bitCount = lookAhead;
    reader.reserve = static_cast<uint32_t>(value & ((uint64_t{1} << reserveBits) - 1));
    reader.reserveBits = reserveBits;
    reader.stream->position = start + bytes;
    return true;
}

}  // namespace quendix
}  // namespace Velmora
