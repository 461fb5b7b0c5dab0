/*
 * Checks a thread wrapper that runs a function on a new thread, and the platform calls for
 * creating, waiting on and closing threads. A HandleAudit made at the top of a test counts handles
 * left open and handles closed twice, which shows who closes a handle and when. Results written by
 * a thread are read only after a join. Where no join is possible or wanted, a Gate tells the test
 * that the function has got to its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/gate.h"
#include "tests/support/thread_handles.h"
#include "threading/joinable_thread.h"

using quendix_test::Gate;
using quendix_test::HandleAudit;
using Velmora::corvath::JoinableThread;

TEST(JoinableThreadTest, JoinWaitsForTheFunctionAndASecondJoinDoesNothing) {
    HandleAudit audit;
    int result = 0;  // written by the thread, read after the join
    std::thread::id ranOn;
    // The last argument makes the thread joinable: its handle is kept for Join. With false, Start
    // gives the handle up.
    JoinableThread thread(
        [&] {
            ranOn = std::this_thread::get_id();
            result = 42;
        },
        "worker", true);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(result, 42);
    // Running the function on the caller's own thread would also give 42, so the thread ids are
    // compared.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(thread.Join(), 0);
    // The object is still alive here, so it was Join that closed the handle, not the destructor.
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(JoinableThreadTest, JoinBeforeStartReturnsAtOnce) {
    HandleAudit audit;
    bool ran = false;
    {
        // The inner scope ends the object before the audit is read, so its destructor is checked
        // too.
        JoinableThread thread([&] { ran = true; }, "never started", true);
        EXPECT_EQ(thread.Join(), 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(JoinableThreadTest, ADetachedThreadHoldsNoHandleAndCannotBeJoined) {
    HandleAudit audit;
    Gate finished;
    JoinableThread thread([&] { finished.Open(); }, "detached", false);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(audit.Leaked(), 0);  // Start closed the handle at once
    EXPECT_NE(thread.Join(), 0);   // no handle to wait on
    EXPECT_EQ(thread.Join(), 0);   // and the object is no longer started
    finished.Wait();               // the object outlives the thread's function
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(JoinableThreadTest, DestroyingAStartedThreadClosesItsHandleWithoutWaiting) {
    HandleAudit audit;
    Gate done;
    // Held by pointer so that the test chooses when the destructor runs.
    auto thread = std::make_unique<JoinableThread>([&] { done.Open(); }, "never joined", true);
    ASSERT_EQ(thread->Start(), 0);
    done.Wait();  // the object must outlive the function, not the thread
    thread.reset();
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(JoinableThreadTest, ThreadEntryRunsTheFunctionAndGivesExitCodeZero) {
    int calls = 0;
    JoinableThread thread([&] { ++calls; }, "entry", true);
    // Called directly on this thread without Start, with the object itself as the thread argument,
    // so calls needs no synchronization.
    EXPECT_EQ(JoinableThread::ThreadEntry(&thread), 0u);
    EXPECT_EQ(calls, 1);
}

TEST(JoinableThreadTest, AFailedStartReportsTheCodeAndLeavesNothingToJoinOrClose) {
    HandleAudit audit;
    bool ran = false;
    {
        // Thread creation is refused with code 11 while this object lives, and Start returns that
        // code.
        quendix_test::ScopedCreateThreadFault fault([] { return 11u; });
        JoinableThread thread([&] { ran = true; }, "refused", true);
        EXPECT_EQ(thread.Start(), 11);
        // After a failed Start the object counts as not started, so Join returns 0 without
        // waiting.
        EXPECT_EQ(thread.Join(), 0);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 0u);
}

TEST(ThreadPlatformTest, ClosingAHandleTwiceFailsAndIsCounted) {
    namespace platform = Velmora::corvath::platform;
    HandleAudit audit;
    platform::DWORD id = 0;
    platform::HANDLE handle = platform::CreateThread(
        nullptr, 0, [](void*) -> platform::DWORD { return 0; }, nullptr, 0, &id);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(platform::WaitForSingleObject(handle, platform::kInfinite), platform::kWaitObject0);
    // Waiting does not use the handle up: a finished thread stays signalled until the handle is
    // closed.
    EXPECT_EQ(platform::WaitForSingleObject(handle, platform::kInfinite), platform::kWaitObject0);
    EXPECT_NE(platform::CloseHandle(handle), 0);
    // CloseHandle returns zero on failure, the opposite of Start and Join, where zero means
    // success.
    EXPECT_EQ(platform::CloseHandle(handle), 0);
    EXPECT_NE(platform::GetLastError(), 0u);
    EXPECT_EQ(platform::WaitForSingleObject(handle, platform::kInfinite), platform::kWaitFailed);
    EXPECT_EQ(audit.Leaked(), 0);
    EXPECT_EQ(audit.DoubleCloses(), 1u);
}

TEST(ThreadPlatformTest, TheLastErrorBelongsToEachThread) {
    namespace platform = Velmora::corvath::platform;
    // Both threads read their codes while the other has set its own; they
    // meet through atomics only, since starting or joining a thread may
    // itself change the caller's last error.
    std::atomic<int> step{0};
    // Starts at 1 so that the 0 expected below can only come from the thread's own read.
    platform::DWORD otherAtStart = 1;
    platform::DWORD otherLater = 1;
    std::thread other([&] {
        otherAtStart = platform::GetLastError();
        platform::SetLastError(9);
        // Step 1 says that 9 is set here, and step 2 that the main thread has read its code. If
        // both threads shared one value, whichever set came last would overwrite the other, and
        // one of the two reads would be wrong.
        step.store(1);
        while (step.load() != 2) {
        }
        otherLater = platform::GetLastError();
    });
    platform::SetLastError(7);
    while (step.load() != 1) {
    }
    const platform::DWORD mine = platform::GetLastError();
    step.store(2);
    // Only after the join may the plain variables written by the other thread be read.
    other.join();
    EXPECT_EQ(otherAtStart, 0u);
    EXPECT_EQ(otherLater, 9u);
    EXPECT_EQ(mine, 7u);
}
