#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/host_behaviour.h"

namespace quendix_test {

// The client side of a stream buffer for tests: read and release behaviours
// driven by a script, recording every call. One calling thread at a time.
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

    // Delivers bytes and returns their count.
    static Answer Deliver(std::vector<uint8_t> bytes) {
        const int32_t count = static_cast<int32_t>(bytes.size());
        return {std::move(bytes), count};
    }
    // Writes nothing and returns result.
    static Answer Return(int32_t result) { return {{}, result}; }

    void Reset() {
        answers.clear();
        nextAnswer = 0;
        reads.clear();
        releases.clear();
    }

    // Once the answers run out, a read returns 0 (end of data).
    void Script(std::vector<Answer> script) {
        answers = std::move(script);
        nextAnswer = 0;
    }

    int32_t Read(uint8_t* buffer, int32_t size) {
        reads.push_back({buffer, size});
        if (nextAnswer == answers.size()) {
            return 0;
        }
        const Answer answer = std::move(answers[nextAnswer++]);
        const size_t writable = size > 0 ? static_cast<size_t>(size) : 0;
        const size_t count = std::min(answer.bytes.size(), writable);
        if (count > 0) {
            std::memcpy(buffer, answer.bytes.data(), count);
        }
        return answer.result;
    }

    void Release(uint8_t* buffer, int32_t offset, int32_t count) {
        ReleaseCall call{buffer, offset, count, {}};
        if (buffer != nullptr && offset >= 0 && count > 0) {
            call.bytes.assign(buffer + offset, buffer + offset + count);
        }
        releases.push_back(std::move(call));
    }

    // Reads and releases through this host, and no log.
    HostBehaviour Behaviour() {
        return {[this](uint8_t* buffer, int32_t size) { return Read(buffer, size); },
                [this](uint8_t* buffer, int32_t offset, int32_t count) {
                    Release(buffer, offset, count);
                },
                nullptr};
    }

    std::vector<ReadCall> reads;
    std::vector<ReleaseCall> releases;

private:
    std::vector<Answer> answers;
    size_t nextAnswer = 0;
};

}  // namespace quendix_test
