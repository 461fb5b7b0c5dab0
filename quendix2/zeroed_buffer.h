#pragma once

#include <cstddef>
#include <cstdint>

namespace Velmora {
namespace quendix {

// A growable byte buffer whose added bytes are zero without being written:
// they come from std::calloc, which for large sizes maps fresh pages that
// the system hands out zeroed and that take no memory until they are
// touched. Growing or shrinking copies only the bytes that are kept, and a
// smaller size gives the rest back to the system. So a buffer sized far
// beyond what is ever filled costs only the bytes that are written into it.
//
// The interface is that of the std::vector<uint8_t> it stands in for.
class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // size zero bytes; std::bad_alloc when they cannot be had.
    explicit ZeroedBuffer(size_t size);
    ~ZeroedBuffer();

    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

    // The first size() bytes of the old content are kept, bytes past them
    // read as zero. A size beyond max_size() raises std::length_error, a
    // failed allocation std::bad_alloc; either leaves the buffer unchanged.
    void resize(size_t size);

    uint8_t* data() { return bytes; }
    const uint8_t* data() const { return bytes; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The largest size resize accepts (that of a std::vector<uint8_t>).
    static size_t max_size();

private:
    uint8_t* bytes = nullptr;
    size_t count = 0;
};

}  // namespace quendix
}  // namespace Velmora
