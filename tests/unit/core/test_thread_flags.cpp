/*
 * Each thread owns a word of flag bits that others set and the thread itself waits on. These tests
 * check the returned words, which bits a wait clears, and how time is counted when a wait wakes
 * for bits it does not want. Timed cases use a helper thread that sets bits later, while the test
 * thread is blocked in its wait.
 */
#include <gtest/gtest.h>

#include "thread_test_support.h"
#include "vexu/core/kernel.h"
#include "vexu/core/thread_flags.h"

namespace {

using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::start_thread;

// Sets `flags` on `target` after `delay` ticks, from a thread of lower priority.
VexuThread* set_later(VexuThreadId target, uint32_t delay, uint32_t flags) {
  // Low priority means the setter runs only while the waiting thread is blocked, and the waiter
  // resumes as soon as its flags arrive. The caller owns the returned thread and has to join and
  // free it.
  return start_thread(
      "Setter",
      [=] {
        vexu_delay_tick(delay);
        vexu_thread_flags_set(target, flags);
      },
      VexuThreadPriorityLow);
}

TEST(ThreadFlags, SetReturnsTheWordAndRefusesBadArguments) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    EXPECT_EQ(vexu_thread_flags_set(me, 0x1), 0x1u);
    // Set returns the whole word after the change: 0x1 | 0x4 = 0x5.
    EXPECT_EQ(vexu_thread_flags_set(me, 0x4), 0x5u);
    EXPECT_EQ(vexu_thread_flags_set(me, 0x80000000u), VexuFlagErrorParameter);
    EXPECT_EQ(vexu_thread_flags_set(nullptr, 0x1), VexuFlagErrorParameter);
    EXPECT_EQ(vexu_thread_flags_wait(0x80000000u, VexuFlagWaitAny, 0), VexuFlagErrorParameter);
    // Nothing changed: the word still reads 0x5.
    EXPECT_EQ(vexu_thread_flags_wait(0x5, VexuFlagWaitAll, 0), 0x5u);
    run_in_isr([me] {
      // The wait above cleared 0x5, so the word now holds just 0x8. An interrupt may set flags but
      // not wait for them, even with a timeout of 0.
      EXPECT_EQ(vexu_thread_flags_set(me, 0x8), 0x8u);
      EXPECT_EQ(vexu_thread_flags_wait(0x8, VexuFlagWaitAny, 0), VexuFlagErrorISR);
    });
    // The refused wait in the interrupt consumed nothing.
    EXPECT_EQ(vexu_thread_flags_wait(0x8, VexuFlagWaitAny, 0), 0x8u);
  });
}

TEST(ThreadFlags, FailedWaitForAllConsumesThePartialBits) {
  run_in_thread([] {
    vexu_thread_flags_set(vexu_thread_get_current_id(), 0x1);
    // 0x1 is present and 0x2 missing. The wait fails yet still clears 0x1, so the next wait finds
    // nothing; a caller cannot retry and expect the partial bits to be there.
    EXPECT_EQ(vexu_thread_flags_wait(0x3, VexuFlagWaitAll, 0), VexuFlagErrorResource);
    EXPECT_EQ(vexu_thread_flags_wait(0x1, VexuFlagWaitAny, 0), VexuFlagErrorResource);
  });
}

TEST(ThreadFlags, NoClearKeepsTheBits) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    vexu_thread_flags_set(me, 0x6);
    // Only 0x2 was asked for, but the result is the full word 0x6.
    EXPECT_EQ(vexu_thread_flags_wait(0x2, VexuFlagWaitAny | VexuFlagNoClear, 0), 0x6u);
    // A wait needs a notification since the last one: the bits alone do not
    // satisfy it, but they are still there with the next one.
    EXPECT_EQ(vexu_thread_flags_wait(0x6, VexuFlagWaitAll, 0), VexuFlagErrorResource);
    vexu_thread_flags_set(me, 0x8);
    // 0x6 was kept and 0x8 added, giving 0xE. This wait clears only the 0x6 it asked for, so after
    // the next set the word is 0x18, which has no bit of 0x6.
    EXPECT_EQ(vexu_thread_flags_wait(0x6, VexuFlagWaitAll, 0), 0xEu);
    vexu_thread_flags_set(me, 0x10);
    EXPECT_EQ(vexu_thread_flags_wait(0x6, VexuFlagWaitAny, 0), VexuFlagErrorResource);
  });
}

TEST(ThreadFlags, AnyWaitReturnsTheWholeWord) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    vexu_thread_flags_set(me, 0x1);
    VexuThread* setter = set_later(me, 10, 0x2);
    // The 0x1 set beforehand does not satisfy the wait. At tick 10 the word becomes 0x1 | 0x2 =
    // 0x3, and all of it is returned.
    EXPECT_EQ(vexu_thread_flags_wait(0x2, VexuFlagWaitAny, 100), 0x3u);
    join_and_free(setter);
  });
}

TEST(ThreadFlags, WaitForAllCollectsAcrossWakeUps) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    VexuThread* first = set_later(me, 10, 0x1);
    VexuThread* second = set_later(me, 20, 0x2);
    uint32_t start = vexu_get_tick();
    // The first wake-up at tick 10 brings only 0x1, so the wait goes on until 0x2 arrives at tick
    // 20. The mask limits the comparison to the wanted bits.
    EXPECT_EQ(vexu_thread_flags_wait(0x3, VexuFlagWaitAll, 100) & 0x3u, 0x3u);
    EXPECT_EQ(vexu_get_tick() - start, 20u);
    join_and_free(first);
    join_and_free(second);
  });
}

TEST(ThreadFlags, UnwantedWakeUpDoesNotExtendTheTimeout) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    VexuThread* setter = set_later(me, 30, 0x4);
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_thread_flags_wait(0x1, VexuFlagWaitAny, 100), VexuFlagErrorTimeout);
    // The wake-up at tick 30 leaves 70 ticks to wait. Starting the timeout afresh would end at 130
    // instead.
    EXPECT_EQ(vexu_get_tick() - start, 100u);
    join_and_free(setter);
  });
}

TEST(ThreadFlags, WaitWithoutLimitStaysWithoutLimitAfterAnUnwantedWakeUp) {
  run_in_thread([] {
    VexuThreadId me = vexu_thread_get_current_id();
    // An unwanted flag at tick 30, the wanted one after more than 2^32 - 30
    // ticks, when a finite remainder would long have run out.
    VexuThread* setter = start_thread(
        "Setter",
        [me] {
          vexu_delay_tick(30);
          vexu_thread_flags_set(me, 0x4);
          // 0xFFFFFFF0 is 2^32 - 16, more than the 2^32 - 30 ticks that could remain if the limit
          // were counted down like a finite one.
          vexu_delay_tick(0xFFFFFFF0u);
          vexu_thread_flags_set(me, 0x1);
        },
        VexuThreadPriorityLow);
    // The unwanted 0x4 stays in the word, so the result is 0x4 | 0x1 = 0x5.
    EXPECT_EQ(vexu_thread_flags_wait(0x1, VexuFlagWaitAny, VexuWaitForever), 0x5u);
    join_and_free(setter);
  });
}

}  // namespace
