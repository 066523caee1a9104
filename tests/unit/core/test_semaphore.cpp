/*
 * Checks a counting semaphore from threads and from interrupts: how its count and space move as
 * units are taken and given back, and which status a refused call returns. The count and the space
 * add up to the maximum throughout. The event loop contract is called directly, without a loop, to
 * show that In follows the count and Out follows the space. Misuse is run in child processes that
 * must halt with the expected message.
 */
#include <gtest/gtest.h>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/semaphore.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// The contract's functions take the generic object type, so the semaphore's address is passed to
// them under that type.
VexuEventLoopObject* object_of(VexuSemaphore* s) { return reinterpret_cast<VexuEventLoopObject*>(s); }

TEST(Semaphore, BinaryGivesOneUnit) {
  run_in_thread([] {
    VexuSemaphore* s = vexu_semaphore_alloc(1, 1);
    EXPECT_EQ(vexu_semaphore_get_count(s), 1u);
    EXPECT_EQ(vexu_semaphore_release(s), VexuStatusErrorResource);  // already full
    EXPECT_EQ(vexu_semaphore_acquire(s, 0), VexuStatusOk);
    // An empty semaphore gives two different errors: ErrorResource at once when the time-out is 0,
    // and ErrorTimeout after the full wait otherwise.
    EXPECT_EQ(vexu_semaphore_acquire(s, 0), VexuStatusErrorResource);
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_semaphore_acquire(s, 15), VexuStatusErrorTimeout);
    // Unsigned subtraction gives the right distance even if the tick counter wraps during the
    // wait.
    EXPECT_EQ(vexu_get_tick() - start, 15u);
    EXPECT_EQ(vexu_semaphore_release(s), VexuStatusOk);
    vexu_semaphore_free(s);

    VexuSemaphore* empty = vexu_semaphore_alloc(1, 0);
    EXPECT_EQ(vexu_semaphore_get_count(empty), 0u);
    EXPECT_EQ(vexu_semaphore_get_space(empty), 1u);
    vexu_semaphore_free(empty);
  });
}

TEST(Semaphore, CountingTracksCountAndSpace) {
  run_in_thread([] {
    // Maximum 3 with 2 units at the start leaves space for 1, so both levels are true at first.
    VexuSemaphore* s = vexu_semaphore_alloc(3, 2);
    const VexuEventLoopContract& contract = vexu_semaphore_event_loop_contract;
    EXPECT_EQ(vexu_semaphore_get_count(s), 2u);
    EXPECT_EQ(vexu_semaphore_get_space(s), 1u);
    EXPECT_TRUE(contract.get_level(object_of(s), VexuEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(object_of(s), VexuEventLoopEventOut));
    // The third unit fills the semaphore: Out drops, and one more release is refused.
    EXPECT_EQ(vexu_semaphore_release(s), VexuStatusOk);
    EXPECT_FALSE(contract.get_level(object_of(s), VexuEventLoopEventOut));
    EXPECT_EQ(vexu_semaphore_release(s), VexuStatusErrorResource);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vexu_semaphore_acquire(s, 0), VexuStatusOk);
    EXPECT_FALSE(contract.get_level(object_of(s), VexuEventLoopEventIn));
    EXPECT_EQ(vexu_semaphore_get_space(s), 3u);
    EXPECT_NE(contract.get_link(object_of(s)), nullptr);
    vexu_semaphore_free(s);
  });
}

TEST(Semaphore, ReleaseFromAnInterruptWakesTheWaiter) {
  run_in_thread([] {
    VexuSemaphore* s = vexu_semaphore_alloc(2, 0);
    VexuThread* waiter = start_thread(
        "Waiter", [s] { EXPECT_EQ(vexu_semaphore_acquire(s, VexuWaitForever), VexuStatusOk); }, VexuThreadPriorityHigh);
    vexu_delay_tick(5);
    // Running also covers a blocked thread: the waiter has not ended, though it is stuck in its
    // acquire.
    EXPECT_EQ(vexu_thread_get_state(waiter), VexuThreadStateRunning);
    run_in_isr([s] {
      EXPECT_EQ(vexu_semaphore_release(s), VexuStatusOk);
      // The waiter cannot run until the interrupt returns, so the new unit is still counted here.
      // It is gone after the join.
      EXPECT_EQ(vexu_semaphore_get_count(s), 1u);
      EXPECT_EQ(vexu_semaphore_get_space(s), 1u);
    });
    join_and_free(waiter);
    EXPECT_EQ(vexu_semaphore_get_count(s), 0u);
    vexu_semaphore_free(s);
  });
}

TEST(Semaphore, InterruptAcquireOnlyWithoutTimeout) {
  run_in_thread([] {
    VexuSemaphore* s = vexu_semaphore_alloc(2, 1);
    run_in_isr([s] {
      // A time-out is refused in an interrupt even though a unit is free, and the refused call
      // takes nothing.
      EXPECT_EQ(vexu_semaphore_acquire(s, 10), VexuStatusErrorParameter);
      EXPECT_EQ(vexu_semaphore_get_count(s), 1u);
      EXPECT_EQ(vexu_semaphore_acquire(s, 0), VexuStatusOk);
      EXPECT_EQ(vexu_semaphore_acquire(s, 0), VexuStatusErrorResource);
    });
    vexu_semaphore_free(s);
  });
}

TEST(SemaphoreDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"initial above maximum", [] { vexu_semaphore_alloc(3, 4); }, "vexu_check failed"},
      {"maximum 0", [] { vexu_semaphore_alloc(0, 0); }, "vexu_check failed"},
      {"NULL release", [] { vexu_semaphore_release(nullptr); }, "vexu_check failed"},
      {"NULL space", [] { vexu_semaphore_get_space(nullptr); }, "vexu_assert failed"},
      {"level of no direction",
       [] {
         // The edge flag alone names neither In nor Out, so there is no level to report.
         vexu_semaphore_event_loop_contract.get_level(object_of(vexu_semaphore_alloc(1, 0)),
                                                      VexuEventLoopEventFlagEdge);
       },
       "Fatal Error"},
      {"free in an interrupt",
       [] {
         // Allocated in the thread, so that the free is the only call made from the interrupt.
         VexuSemaphore* s = vexu_semaphore_alloc(1, 0);
         run_in_isr([s] { vexu_semaphore_free(s); });
       },
       "vexu_check failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), c.message) << c.name;
  }
}

}  // namespace
