#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

#include "csharp_binding/quendix_csharp.h"

namespace quendix_test {

// The client side of a stream buffer for tests: plain-function read and
// release callbacks driven by a script, recording every call. The callbacks
// are plain function pointers, so the script is one process-wide object;
// call ScriptedHost::Instance().Reset() at the start of each test.
class ScriptedHost {
public:
    // One answer of the read callback: bytes written at the buffer (cut at
    // the size asked for) and the value returned.
    struct Answer {
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    struct ReadCall {
        uint8_t* buffer;
        int32_t size;
    };
    struct ReleaseCall {
        uint8_t* buffer;
        int32_t offset;
        int32_t count;
        std::vector<uint8_t> bytes;  // the released bytes, copied
    };

    static ScriptedHost& Instance() {
        static ScriptedHost host;
        return host;
    }

    // Delivers bytes and returns their count.
    static Answer Deliver(std::vector<uint8_t> bytes) {
        const int32_t count = static_cast<int32_t>(bytes.size());
        return {std::move(bytes), count};
    }
    // Writes nothing and returns result.
    static Answer Return(int32_t result) { return {{}, result}; }

    void Reset() {
        answers.clear();
        reads.clear();
        releases.clear();
    }

    // Once the answers run out, the read callback returns 0 (end of data).
    void Script(std::vector<Answer> script) {
        answers.assign(std::make_move_iterator(script.begin()),
                       std::make_move_iterator(script.end()));
    }

    static int32_t ReadCallbackFunction(uint8_t* buffer, int32_t size) {
        ScriptedHost& host = Instance();
        host.reads.push_back({buffer, size});
        if (host.answers.empty()) {
            return 0;
        }
        const Answer answer = std::move(host.answers.front());
        host.answers.pop_front();
        const size_t writable = size > 0 ? static_cast<size_t>(size) : 0;
        const size_t count = std::min(answer.bytes.size(), writable);
        if (count > 0) {
            std::memcpy(buffer, answer.bytes.data(), count);
        }
        return answer.result;
    }

    static void ReleaseCallbackFunction(uint8_t* buffer, int32_t offset, int32_t count) {
        ReleaseCall call{buffer, offset, count, {}};
        if (buffer != nullptr && offset >= 0 && count > 0) {
            call.bytes.assign(buffer + offset, buffer + offset + count);
        }
        Instance().releases.push_back(std::move(call));
    }

    std::deque<Answer> answers;
    std::vector<ReadCall> reads;
    std::vector<ReleaseCall> releases;
};

}  // namespace quendix_test
