/*
 * Checks what an event flag returns and keeps when its bits are set, cleared and waited for, from
 * a thread and from an interrupt. The test bodies run inside a kernel thread, because waits and
 * delays need one to block. State is read back through a clear of no bits, so a check does not
 * disturb the flag. Blocking behaviour is measured as a difference of ticks. The death test feeds
 * forbidden calls one by one and expects the process to halt.
 */
#include <gtest/gtest.h>

#include "thread_test_support.h"
#include "vexu/core/event_flag.h"
#include "vexu/core/kernel.h"

namespace {

using testing::ExitedWithCode;
using thread_test::join_and_free;
using thread_test::run_in_isr;
using thread_test::run_in_thread;
using thread_test::run_in_thread_here;
using thread_test::start_thread;

// Clear returns the value from before the clear, so a mask of 0 reads the bits without changing
// them.
uint32_t bits_of(VexuEventFlag* flag) { return vexu_event_flag_clear(flag, 0); }

TEST(EventFlag, SetClearAndWaitWithoutBlocking) {
  run_in_thread([] {
    VexuEventFlag* flag = vexu_event_flag_alloc();
    EXPECT_EQ(vexu_event_flag_set(flag, 0x00FFFFFF), 0x00FFFFFFu);
    // Clear returns the old value, 0x00FFFFFF, and not the remaining one; the next line reads the
    // 0x1 that is left.
    EXPECT_EQ(vexu_event_flag_clear(flag, 0x00FFFFFE), 0x00FFFFFFu);
    EXPECT_EQ(bits_of(flag), 0x1u);

    // A wait for all that is not satisfied leaves the bits alone.
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x3, VexuFlagWaitAll, 0), VexuFlagErrorResource);
    EXPECT_EQ(bits_of(flag), 0x1u);
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x3, VexuFlagWaitAll, 20), VexuFlagErrorTimeout);
    EXPECT_EQ(vexu_get_tick() - start, 20u);

    // NoClear keeps them; otherwise the waited bits are consumed.
    vexu_event_flag_set(flag, 0x4);
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x1, VexuFlagWaitAny | VexuFlagNoClear, 0), 0x5u);
    EXPECT_EQ(bits_of(flag), 0x5u);
    // The result is the whole value before consumption: with 0x5 set and 0x1 waited for, it
    // returns 0x5 and leaves 0x4.
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x1, VexuFlagWaitAny, 0), 0x5u);
    EXPECT_EQ(bits_of(flag), 0x4u);
    // One matching bit satisfies a wait for any: 0x6 is asked for, only 0x4 is set, and that bit
    // is consumed.
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x6, VexuFlagWaitAny, 0), 0x4u);
    EXPECT_EQ(bits_of(flag), 0x0u);
    vexu_event_flag_free(flag);
  });
}

TEST(EventFlag, WaiterWakesWhenAllBitsArrive) {
  run_in_thread([] {
    VexuEventFlag* flag = vexu_event_flag_alloc();
    VexuThread* setter = start_thread(
        "Setter",
        [flag] {
          vexu_delay_tick(10);
          vexu_event_flag_set(flag, 0x1);
          vexu_delay_tick(10);
          vexu_event_flag_set(flag, 0x2);
        },
        VexuThreadPriorityLow);
    uint32_t start = vexu_get_tick();
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x3, VexuFlagWaitAll, 1000) & 0x3u, 0x3u);
    // The first set, at tick 10, gives only 0x1 and must not end the wait; 0x2 arrives at 10 + 10
    // = 20.
    EXPECT_EQ(vexu_get_tick() - start, 20u);
    EXPECT_EQ(bits_of(flag), 0x0u);
    join_and_free(setter);
    vexu_event_flag_free(flag);
  });
}

TEST(EventFlag, InterruptSetAndClearGoThroughTheTimerTask) {
  run_in_thread([] {
    VexuEventFlag* flag = vexu_event_flag_alloc();
    uint32_t set_result = 0;
    run_in_isr([&] { set_result = vexu_event_flag_set(flag, 0x30); });
    EXPECT_EQ(set_result, 0x30u);
    EXPECT_EQ(vexu_event_flag_wait(flag, 0x10, VexuFlagWaitAny | VexuFlagNoClear, 10) & 0x30u, 0x30u);
    uint32_t clear_result = 0;
    run_in_isr([&] { clear_result = vexu_event_flag_clear(flag, 0x10); });
    EXPECT_EQ(clear_result, 0x30u);
    // The clear asked for in the interrupt is applied later by another task, so this thread gives
    // up a tick before it reads 0x30 without 0x10, which is 0x20.
    vexu_delay_tick(1);
    EXPECT_EQ(bits_of(flag), 0x20u);
    vexu_event_flag_free(flag);
  });
}

TEST(EventFlagDeathTest, MisuseCrashes) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  };
  const std::vector<Case> cases = {
      {"set of a kernel bit", [] { vexu_event_flag_set(vexu_event_flag_alloc(), 0x01000000); }},
      {"clear of a kernel bit", [] { vexu_event_flag_clear(vexu_event_flag_alloc(), 0x80000000); }},
      {"wait for a kernel bit", [] { vexu_event_flag_wait(vexu_event_flag_alloc(), 0x02000000, 0, 0); }},
      {"NULL flag", [] { vexu_event_flag_set(nullptr, 1); }},
      {"wait in an interrupt",
       [] {
         VexuEventFlag* flag = vexu_event_flag_alloc();
         run_in_isr([flag] { vexu_event_flag_wait(flag, 1, 0, 0); });
       }},
      {"alloc in an interrupt", [] { run_in_isr([] { vexu_event_flag_alloc(); }); }},
  };
  // EXPECT_EXIT runs the statement in a child process, so a halt there ends one case only and the
  // flags the cases allocate need no free.
  for (const auto& c : cases) {
    EXPECT_EXIT(run_in_thread_here(c.misuse), ExitedWithCode(sim_test::kHaltExitCode), "vexu_check failed") << c.name;
  }
}

}  // namespace
