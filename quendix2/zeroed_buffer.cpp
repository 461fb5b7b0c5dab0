#include "quendix2/zeroed_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Velmora {
namespace quendix {

ZeroedBuffer::ZeroedBuffer(size_t size) {
    resize(size);
}

ZeroedBuffer::~ZeroedBuffer() {
    std::free(bytes);
}

size_t ZeroedBuffer::max_size() {
    return static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

void ZeroedBuffer::resize(size_t size) {
    if (size == count) {
        return;
    }
    if (size > max_size()) {
        throw std::length_error("ZeroedBuffer::resize: size beyond the buffer's maximum");
    }
    if (size == 0) {
        std::free(bytes);
        bytes = nullptr;
        count = 0;
        return;
    }
    // A fresh zeroed block in place of realloc, whose added bytes would have
    // to be cleared by hand (touching every page of them).
    uint8_t* const fresh = static_cast<uint8_t*>(std::calloc(size, 1));
    if (fresh == nullptr) {
        throw std::bad_alloc();
    }
    if (count != 0) {
        std::memcpy(fresh, bytes, std::min(size, count));
    }
    std::free(bytes);
    bytes = fresh;
    count = size;
}

}  // namespace quendix
}  // namespace Velmora
