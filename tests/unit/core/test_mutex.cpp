/*
 * Checks who may take and release a mutex, how long waiters wait, and what interrupts are refused.
 * A second thread provides the contention, and both threads share results through variables on the
 * test thread's stack, so it is joined before those go away. Misuse is expected to halt the
 * program and runs as death tests.
 */
#include <gtest/gtest.h>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/mutex.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

TEST(Mutex, RecursiveMutexNeedsOneReleasePerAcquire) {
  run_in_thread([] {
    VexuMutex* mutex = vexu_mutex_alloc(VexuMutexTypeRecursive);
    ASSERT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusOk);
    ASSERT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusOk);
    EXPECT_EQ(vexu_mutex_get_owner(mutex), vexu_thread_get_current_id());

    // Starts as a status that neither check expects, so an attempt that did not run cannot pass
    // for a result.
    VexuStatus other_result = VexuStatusError;
    // The attempt needs another thread, because the holder itself could simply acquire the
    // recursive mutex once more. Joining before returning makes other_result final when it is
    // read.
    auto try_take = [&] {
      VexuThread* other = start_thread(
          "Other",
          [&] {
            other_result = vexu_mutex_acquire(mutex, 0);
            // Gives the mutex back, so that it is unheld when it is freed.
            if (other_result == VexuStatusOk) vexu_mutex_release(mutex);
          },
          VexuThreadPriorityHigh);
      join_and_free(other);
    };
    // Two acquires are outstanding: this release leaves one, so the other thread is still refused,
    // and only the next release clears the owner.
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusOk);
    try_take();
    EXPECT_EQ(other_result, VexuStatusErrorResource);
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusOk);
    EXPECT_EQ(vexu_mutex_get_owner(mutex), nullptr);
    try_take();
    EXPECT_EQ(other_result, VexuStatusOk);
    vexu_mutex_free(mutex);
  });
}

TEST(Mutex, OnlyTheHolderReleasesAndWaitersTimeOut) {
  run_in_thread([] {
    VexuMutex* mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusErrorResource);  // nobody holds it
    VexuThreadId holder_id = nullptr;
    // The holder's high priority lets it take the mutex and enter its delay before the checks
    // below, which rely on holder_id being set.
    VexuThread* holder = start_thread(
        "Holder",
        [&] {
          holder_id = vexu_thread_get_current_id();
          EXPECT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusOk);
          vexu_delay_tick(100);
          EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusOk);
        },
        VexuThreadPriorityHigh);
    EXPECT_EQ(vexu_mutex_get_owner(mutex), holder_id);
    // A release by a thread that is not the holder is refused and must leave the ownership
    // untouched.
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusErrorResource);
    EXPECT_EQ(vexu_mutex_get_owner(mutex), holder_id);
    EXPECT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusErrorResource);
    uint32_t start = vexu_get_tick();
    // The holder keeps the mutex for 100 ticks, so a wait of 30 runs out. The endless wait after
    // it succeeds once the holder releases.
    EXPECT_EQ(vexu_mutex_acquire(mutex, 30), VexuStatusErrorTimeout);
    EXPECT_EQ(vexu_get_tick() - start, 30u);
    EXPECT_EQ(vexu_mutex_acquire(mutex, VexuWaitForever), VexuStatusOk);
    EXPECT_EQ(vexu_mutex_get_owner(mutex), vexu_thread_get_current_id());
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusOk);
    join_and_free(holder);
    vexu_mutex_free(mutex);
  });
}

TEST(Mutex, InterruptsGetErrorIsrAndMayReadTheOwner) {
  run_in_thread([] {
    VexuMutex* mutex = vexu_mutex_alloc(VexuMutexTypeNormal);
    ASSERT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusOk);
    VexuThreadId me = vexu_thread_get_current_id();
    run_in_isr([&] {
      EXPECT_EQ(vexu_mutex_acquire(mutex, 0), VexuStatusErrorISR);
      EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusErrorISR);
      EXPECT_EQ(vexu_mutex_get_owner(mutex), me);
    });
    EXPECT_EQ(vexu_mutex_get_owner(mutex), me);
    EXPECT_EQ(vexu_mutex_release(mutex), VexuStatusOk);
    // The mutex above was already held. A free one shows that the refusal comes from the interrupt
    // context and not from contention, and the owner must still be null afterwards.
    VexuMutex* free_mutex = vexu_mutex_alloc(VexuMutexTypeRecursive);
    run_in_isr([&] { EXPECT_EQ(vexu_mutex_acquire(free_mutex, 0), VexuStatusErrorISR); });
    EXPECT_EQ(vexu_mutex_get_owner(free_mutex), nullptr);
    vexu_mutex_free(free_mutex);
    vexu_mutex_free(mutex);
  });
}

TEST(MutexDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    // Pattern for the child's stderr. It is kept per case because an unknown type ends in a
    // different message from a failed check.
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unknown type", [] { vexu_mutex_alloc(static_cast<VexuMutexType>(2)); }, "Fatal Error"},
      {"NULL acquire", [] { vexu_mutex_acquire(nullptr, 0); }, "vexu_check failed"},
      {"NULL owner", [] { vexu_mutex_get_owner(nullptr); }, "vexu_check failed"},
      {"alloc in an interrupt", [] { run_in_isr([] { vexu_mutex_alloc(VexuMutexTypeNormal); }); }, "vexu_check failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
