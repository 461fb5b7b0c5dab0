#pragma once

#include <cstdint>
#include <functional>

namespace quendix_test {

// What a client's host does when the library calls back: the read callback
// with the stream buffer's own buffer and byte count, the release callback
// with the buffer, offset and count handed back, the log callback with one
// line. An empty function answers a read with 0 (no more data) and ignores a
// release or a line.
struct HostBehaviour {
    std::function<int32_t(uint8_t* buffer, int32_t size)> read;
    std::function<void(uint8_t* buffer, int32_t offset, int32_t count)> release;
    std::function<void(const char* line)> log;
};

}  // namespace quendix_test
