#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "threading/condition_variable.h"
#include "threading/joinable_thread.h"
#include "threading/mutex.h"

namespace Velmora {
namespace corvath {

// A fixed set of worker threads, made and started by the constructor, that run
// the jobs its owner adds, newest first. The owner can wait until no job is
// pending, and stops and joins the workers before deleting the pool.
//
// The constructor, AddJob, WaitForJobs, Stop and the destructor are called by
// the owner's thread only, one at a time. Failures of the pool are standard
// exceptions, never the decoders' own.
class ThreadPool {
public:
    // A move-only function object called as job(workerIndex) with the index of
    // the worker that runs it (0 to the worker count - 1). It may own state
    // that cannot be copied; that state is released when the job is destroyed,
    // whether it ran or not. A queued job is never empty and never lets an
    // exception leave it.
    class Job {
    public:
        Job() noexcept = default;

        template <typename F, typename D = std::decay_t<F>,
                  typename = std::enable_if_t<!std::is_same<D, Job>::value &&
                                              std::is_invocable<D&, uint32_t>::value>>
        Job(F&& function) {  // implicit, as for any function wrapper
            if constexpr (std::is_pointer<D>::value) {
                if (function == nullptr) {
                    return;  // a null function pointer makes an empty job
                }
            }
            if constexpr (kFitsInline<D>) {
                ::new (static_cast<void*>(storage)) D(std::forward<F>(function));
                ops = &InlineOps<D>::table;
            } else {
                ::new (static_cast<void*>(storage)) D*(new D(std::forward<F>(function)));
                ops = &HeapOps<D>::table;
            }
        }

        Job(Job&& other) noexcept { TakeFrom(other); }
        Job& operator=(Job&& other) noexcept {
            if (this != &other) {
                Reset();
                TakeFrom(other);
            }
            return *this;
        }
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        ~Job() { Reset(); }

        // Runs the job; an empty job raises std::bad_function_call.
        void operator()(uint32_t workerIndex) {
            if (ops == nullptr) {
                throw std::bad_function_call();
            }
            ops->invoke(storage, workerIndex);
        }

        explicit operator bool() const noexcept { return ops != nullptr; }

    private:
        struct Ops {
            void (*invoke)(void* target, uint32_t workerIndex);
            // Moves the function object in source into the empty destination
            // storage and ends the source's.
            void (*relocate)(void* destination, void* source) noexcept;
            void (*destroy)(void* target) noexcept;
        };

        // Function objects up to this size are held inside the job, so that
        // queueing one allocates nothing; larger ones live on the heap.
        static constexpr size_t kInlineSize = 64;
        template <typename D>
        static constexpr bool kFitsInline =
            sizeof(D) <= kInlineSize &&
            alignof(D) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible<D>::value;

        template <typename D>
        struct InlineOps {
            static void Invoke(void* target, uint32_t workerIndex) {
                (*static_cast<D*>(target))(workerIndex);
            }
            static void Relocate(void* destination, void* source) noexcept {
                D* from = static_cast<D*>(source);
                ::new (destination) D(std::move(*from));
                from->~D();
            }
            static void Destroy(void* target) noexcept { static_cast<D*>(target)->~D(); }
            static constexpr Ops table{&Invoke, &Relocate, &Destroy};
        };

        template <typename D>
        struct HeapOps {
            static void Invoke(void* target, uint32_t workerIndex) {
                (**static_cast<D**>(target))(workerIndex);
            }
            static void Relocate(void* destination, void* source) noexcept {
                ::new (destination) D*(*static_cast<D**>(source));
            }
            static void Destroy(void* target) noexcept { delete *static_cast<D**>(target); }
            static constexpr Ops table{&Invoke, &Relocate, &Destroy};
        };

        void TakeFrom(Job& other) noexcept {
            if (other.ops != nullptr) {
                other.ops->relocate(storage, other.storage);
                ops = other.ops;
                other.ops = nullptr;
            }
        }
        void Reset() noexcept {
            if (ops != nullptr) {
                ops->destroy(storage);
                ops = nullptr;
            }
        }

        alignas(std::max_align_t) unsigned char storage[kInlineSize];
        const Ops* ops = nullptr;
    };

    // The most workers a pool can number with its 32-bit worker index.
    static constexpr uint64_t kMaxThreadCount = 0xFFFFFFFFu;

    // Makes and starts threadCount workers. A count of 0 or above
    // kMaxThreadCount raises std::invalid_argument before any worker starts.
    // Every index is tried; workers that fail to start never serve jobs, and
    // the others serve all of them. When none starts, the constructor raises std::system_error with
    // the first start's error code. Any failure leaves the constructor only after the workers
    // already started have been stopped and joined.
    explicit ThreadPool(uint64_t threadCount);
    // Stops and joins the workers as Stop(true) unless that was done already;
    // jobs still queued are destroyed unrun.
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the job (moved in) for a worker. Once the pool is stopped the
    // job is dropped: it stays with the caller, unrun and intact, as it does
    // when queueing it fails for lack of memory.
    void AddJob(Job&& job);
    // Returns when every job added has run and been destroyed. Once the pool
    // is stopped it returns at once, also when Stop(false) left jobs unrun.
    void WaitForJobs();
    // Optionally waits for the pending jobs, then lets every worker finish the
    // job it is running and joins them all. Jobs still queued are not run.
    // Only the first call has an effect.
    void Stop(bool waitForJobs);

    // Whether the platform is new enough for the pool.
    static bool IsSupported();
    // The rule behind IsSupported on Windows: the low byte of the packed
    // system version is the major version, which must be 6 or more.
    static bool IsSupportedVersion(uint32_t systemVersion);
    // The name given to the worker thread with this index.
    static std::string WorkerName(uint32_t workerIndex);

private:
    // The job that a worker is given when it asks for work after the pool was
    // told to stop.
    static void NoOpJob(uint32_t workerIndex);

    // The body of every worker thread.
    void WorkerLoop(uint32_t workerIndex);
    // Takes the newest job, or a NoOpJob once stop is set. Runs with queueLock
    // held.
    void FetchJob(Job& job);

    [[maybe_unused]] uint64_t threadCount;  // kept as given; not read again
    std::vector<std::shared_ptr<JoinableThread>> threads;
    std::vector<Job> jobs;  // a stack: the newest job is at the back
    // Jobs added and not yet finished (plus, for a moment, each NoOpJob).
    std::atomic<int32_t> pending{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> joined{false};
    ConditionVariable jobAvailable;
    ConditionVariable allDone;
    Mutex pendingLock;
    Mutex queueLock;
};

}  // namespace corvath
}  // namespace Velmora
