#include "tests/support/callback_slot.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace quendix_test {
namespace {

using ReadBehaviour = std::function<int32_t(uint8_t*, int32_t)>;
using ReleaseBehaviour = std::function<void(uint8_t*, int32_t, int32_t)>;
using LogBehaviour = std::function<void(const char*)>;

// One entry of the table. The behaviours are held by shared pointers that a
// callback copies under the entry's lock and calls after letting it go, so
// that replacing one while it runs keeps it alive to the end of that call.
struct Entry {
    std::mutex lock;
    bool held = false;
    std::shared_ptr<const ReadBehaviour> read;
    std::shared_ptr<const ReleaseBehaviour> release;
    std::shared_ptr<const LogBehaviour> log;
};

// Constant-initialized: usable from any static object's constructor.
Entry g_entries[CallbackSlot::kSlots];

[[noreturn]] void Abort(const char* what) {
    std::fprintf(stderr, "quendix_test::CallbackSlot: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

template <typename Behaviour>
std::shared_ptr<const Behaviour> Current(size_t index,
                                         std::shared_ptr<const Behaviour> Entry::*behaviour,
                                         const char* callback) {
    Entry& entry = g_entries[index];
    std::lock_guard<std::mutex> hold(entry.lock);
    if (!entry.held) {
        Abort(callback);
    }
    return entry.*behaviour;
}

template <typename Behaviour>
void Replace(size_t index, std::shared_ptr<const Behaviour> Entry::*behaviour,
             Behaviour replacement) {
    auto next = replacement ? std::make_shared<const Behaviour>(std::move(replacement)) : nullptr;
    Entry& entry = g_entries[index];
    {
        std::lock_guard<std::mutex> hold(entry.lock);
        std::swap(entry.*behaviour, next);
    }
    // The old behaviour dies here, outside the lock (or later, with the last
    // callback still running it).
}

template <size_t I>
int32_t ReadThrough(uint8_t* buffer, int32_t size) {
    const auto read = Current(I, &Entry::read, "read callback through a free entry");
    return read ? (*read)(buffer, size) : 0;
}

template <size_t I>
void ReleaseThrough(uint8_t* buffer, int32_t offset, int32_t count) {
    const auto release = Current(I, &Entry::release, "release callback through a free entry");
    if (release) {
        (*release)(buffer, offset, count);
    }
}

template <size_t I>
void LogThrough(const char* line) {
    const auto log = Current(I, &Entry::log, "log callback through a free entry");
    if (log) {
        (*log)(line);
    }
}

template <size_t... I>
constexpr std::array<ReadCallback, sizeof...(I)> ReadTable(std::index_sequence<I...>) {
    return {&ReadThrough<I>...};
}
template <size_t... I>
constexpr std::array<ReleaseCallback, sizeof...(I)> ReleaseTable(std::index_sequence<I...>) {
    return {&ReleaseThrough<I>...};
}
template <size_t... I>
constexpr std::array<LogCallback, sizeof...(I)> LogTable(std::index_sequence<I...>) {
    return {&LogThrough<I>...};
}

constexpr auto kReads = ReadTable(std::make_index_sequence<CallbackSlot::kSlots>());
constexpr auto kReleases = ReleaseTable(std::make_index_sequence<CallbackSlot::kSlots>());
constexpr auto kLogs = LogTable(std::make_index_sequence<CallbackSlot::kSlots>());

static_assert(CallbackSlot::kSlots == 32, "the message below names the count");

size_t Claim() {
    for (size_t index = 0; index < CallbackSlot::kSlots; ++index) {
        Entry& entry = g_entries[index];
        std::lock_guard<std::mutex> hold(entry.lock);
        if (!entry.held) {
            entry.held = true;
            return index;
        }
    }
    Abort("all 32 entries are held by live objects: a test keeps too many clients alive");
}

}  // namespace

CallbackSlot::CallbackSlot(HostBehaviour behaviour) : index(Claim()) {
    SetRead(std::move(behaviour.read));
    SetRelease(std::move(behaviour.release));
    SetLog(std::move(behaviour.log));
}

CallbackSlot::~CallbackSlot() {
    std::shared_ptr<const ReadBehaviour> read;
    std::shared_ptr<const ReleaseBehaviour> release;
    std::shared_ptr<const LogBehaviour> log;
    Entry& entry = g_entries[index];
    std::lock_guard<std::mutex> hold(entry.lock);
    std::swap(entry.read, read);
    std::swap(entry.release, release);
    std::swap(entry.log, log);
    entry.held = false;
}

void CallbackSlot::SetRead(ReadBehaviour read) {
    Replace(index, &Entry::read, std::move(read));
}

void CallbackSlot::SetRelease(ReleaseBehaviour release) {
    Replace(index, &Entry::release, std::move(release));
}

void CallbackSlot::SetLog(LogBehaviour log) {
    Replace(index, &Entry::log, std::move(log));
}

ReadCallback CallbackSlot::Read() const {
    return kReads[index];
}

ReleaseCallback CallbackSlot::Release() const {
    return kReleases[index];
}

LogCallback CallbackSlot::Log() const {
    return kLogs[index];
}

}  // namespace quendix_test
