/*
 * Gives each table index its own three plain functions, with the index as template argument, so
 * the function's address alone selects the entry. A CallbackSlot claims an index, publishes its
 * behaviours through Replace and hands out that index's functions from constant tables. When one
 * is called, Current checks that the entry is held and loads the behaviour without locking.
 */
#include "tests/support/callback_slot.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quendix_test {
namespace {

using ReadBehaviour = std::function<int32_t(uint8_t*, int32_t)>;
using ReleaseBehaviour = std::function<void(uint8_t*, int32_t, int32_t)>;
using LogBehaviour = std::function<void(const char*)>;

// One entry of the table. A callback reads the behaviour's address without
// a lock and calls it; the behaviours themselves are owned by the entry
// until the object that holds it dies, so that one replaced while it runs
// stays alive to the end of that call (and of any other).
struct Entry {
    std::mutex lock;  // for claims, replacements and releases
    std::atomic<bool> held{false};
    std::atomic<const ReadBehaviour*> read{nullptr};
    std::atomic<const ReleaseBehaviour*> release{nullptr};
    std::atomic<const LogBehaviour*> log{nullptr};
    // One list can hold all three kinds of behaviour, since each shared_ptr<const void> still
    // destroys its object by its real type.
    std::vector<std::shared_ptr<const void>> owned;
};

Entry g_entries[CallbackSlot::kSlots];

[[noreturn]] void Abort(const char* what) {
    std::fprintf(stderr, "quendix_test::CallbackSlot: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Returns null when the entry is held but has no behaviour of this kind. The acquire load pairs
// with the release store in Replace, so a behaviour seen here is fully built.
template <typename Behaviour>
const Behaviour* Current(size_t index, std::atomic<const Behaviour*> Entry::*behaviour,
                         const char* callback) {
    Entry& entry = g_entries[index];
    if (!entry.held.load(std::memory_order_acquire)) {
        Abort(callback);
    }
    return (entry.*behaviour).load(std::memory_order_acquire);
}

template <typename Behaviour>
void Replace(size_t index, std::atomic<const Behaviour*> Entry::*behaviour, Behaviour replacement) {
    std::shared_ptr<const Behaviour> next;
    // An empty function is stored as null, which brings back the default: a read returns 0, a
    // release or log does nothing.
    if (replacement) {
        next = std::make_shared<const Behaviour>(std::move(replacement));
    }
    Entry& entry = g_entries[index];
    std::lock_guard<std::mutex> hold(entry.lock);
    // Owned before it is published, so a callback can't load a pointer without an owner. Replaced
    // behaviours stay listed, so the list grows with each replacement.
    if (next) {
        entry.owned.push_back(next);
    }
    (entry.*behaviour).store(next.get(), std::memory_order_release);
}

template <size_t I>
int32_t ReadThrough(uint8_t* buffer, int32_t size) {
    const ReadBehaviour* read = Current(I, &Entry::read, "read callback through a free entry");
    return read ? (*read)(buffer, size) : 0;
}

template <size_t I>
void ReleaseThrough(uint8_t* buffer, int32_t offset, int32_t count) {
    const ReleaseBehaviour* release =
        Current(I, &Entry::release, "release callback through a free entry");
    if (release) {
        (*release)(buffer, offset, count);
    }
}

template <size_t I>
void LogThrough(const char* line) {
    const LogBehaviour* log = Current(I, &Entry::log, "log callback through a free entry");
    if (log) {
        (*log)(line);
    }
}

// The pack expands to &ReadThrough<0> up to &ReadThrough<31>, so element i of the table goes
// through entry i.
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

// Takes the lowest free index. Testing and setting held under the entry's lock keeps two threads
// from claiming the same one.
size_t Claim() {
    for (size_t index = 0; index < CallbackSlot::kSlots; ++index) {
        Entry& entry = g_entries[index];
        std::lock_guard<std::mutex> hold(entry.lock);
        if (!entry.held.load(std::memory_order_relaxed)) {
            entry.held.store(true, std::memory_order_release);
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
    // Declared before the lock guard and so destroyed after it: a captured object whose destructor
    // makes a CallbackSlot could otherwise lock this mutex twice on one thread.
    std::vector<std::shared_ptr<const void>> owned;
    Entry& entry = g_entries[index];
    std::lock_guard<std::mutex> hold(entry.lock);
    // Cleared before held drops, so the next claimant starts with no behaviours.
    entry.read.store(nullptr, std::memory_order_relaxed);
    entry.release.store(nullptr, std::memory_order_relaxed);
    entry.log.store(nullptr, std::memory_order_relaxed);
    entry.held.store(false, std::memory_order_release);
    owned.swap(entry.owned);
    // The behaviours die with owned, after the lock is given back.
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

// The function belongs to the table entry, not to this object: once the entry is claimed again,
// calls through it reach the new holder.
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
