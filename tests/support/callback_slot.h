#pragma once

#include <cstddef>
#include <cstdint>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/host_behaviour.h"

namespace quendix_test {

// One entry of a process-wide table that gives a host behaviour the plain C
// callbacks the exports take, which carry no context of their own: a fixed
// set of read, release and log functions, one of each per entry, each
// calling the behaviour of the object that holds its entry. Objects claim a
// free entry when they are made and give it back when they die, on any
// thread; making one while all kSlots entries are held aborts with a message.
//
// The behaviour can be replaced at any time, also from inside one of its own
// callbacks: the call under way finishes with the behaviour it started with,
// which is kept until the object dies. A callback takes no lock, so it can
// call any export, also one that calls back through the same entry on the
// same thread. A callback through an entry that no object holds (the library
// calling back after the object that it was given to has gone) aborts with a
// message.
class CallbackSlot {
public:
    static constexpr size_t kSlots = 32;

    explicit CallbackSlot(HostBehaviour behaviour = {});
    ~CallbackSlot();
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    void SetRead(std::function<int32_t(uint8_t*, int32_t)> read);
    void SetRelease(std::function<void(uint8_t*, int32_t, int32_t)> release);
    void SetLog(std::function<void(const char*)> log);

    // The entry's callbacks, to hand to the exports.
    ReadCallback Read() const;
    ReleaseCallback Release() const;
    LogCallback Log() const;

private:
    size_t index;
};

}  // namespace quendix_test
