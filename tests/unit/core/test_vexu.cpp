// Start-up entry points and the hooks the kernel calls.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "vexu/core/memmgr.h"
#include "vexu/core/thread.h"
#include "vexu/vexu.h"

using core_test::kHalt;
using testing::ExitedWithCode;

TEST(Startup, KernelTasksTakeA2048ByteStackEachFromTheHeap) {
  sim_test::run([] {
    // Each allocation costs 8 bytes of bookkeeping and is rounded up to a multiple of 8: a
    // 100-byte control block would take (100 + 8 + 7) / 8 * 8 = 112. The stack needs no rounding,
    // as 2048 + 8 = 2056 already divides by 8.
    const size_t tcb_block = (sizeof(StaticTask_t) + 8 + 7) / 8 * 8;
    const size_t stack_block = 2048 + 8;
    // Nothing else of the firmware allocated in this run.
    EXPECT_EQ(xPortGetFreeHeapSize(), 156512u - 2 * (tcb_block + stack_block));

    const size_t before = xPortGetFreeHeapSize();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    // The kernel has called both hooks once at its start. Calling them again must cost the same
    // amount again, since a hook allocates anew and does not hand out a block in use.
    vApplicationGetIdleTaskMemory(&tcb, &stack, &words);
    // The size is counted in stack words of 4 bytes, so 512 stands for 2048 bytes.
    EXPECT_EQ(words, 512u);
    EXPECT_NE(tcb, nullptr);
    EXPECT_NE(stack, nullptr);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), tcb_block + stack_block);

    StaticTask_t* timer_tcb = nullptr;
    StackType_t* timer_stack = nullptr;
    vApplicationGetTimerTaskMemory(&timer_tcb, &timer_stack, &words);
    EXPECT_EQ(words, 512u);
    EXPECT_NE(timer_tcb, tcb);
    EXPECT_NE(timer_stack, stack);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 2 * (tcb_block + stack_block));
  });
}

TEST(Startup, KernelTasksAreIdleAndTimersSrv) {
  sim_test::run([] {
    EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
    EXPECT_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), 0u);
    TaskHandle_t timer = xTaskGetHandle("TimersSrv");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(uxTaskPriorityGet(timer), 30u);
  });
}

TEST(Startup, InitAndRunAfterTheStartCrash) {
  // The body runs with the kernel already started, in the thread "Test", which is why the report
  // carries that name.
  EXPECT_EXIT(runtime_test::run_here([] { vexu_init(); }), ExitedWithCode(kHalt),
              "\\[CRASH\\]\\[Test\\] vexu_check failed");
  EXPECT_EXIT(runtime_test::run_here([] { vexu_run(); }), ExitedWithCode(kHalt),
              "\\[CRASH\\]\\[Test\\] vexu_check failed");
}

TEST(Startup, InitInAnInterruptBeforeTheStartCrashes) {
  runtime_test::Options options;
  // The hook runs before the kernel starts, so the crash comes before the empty body, and the
  // report names the interrupt where a thread's name would stand.
  options.before_start = [] { core_test::run_in_isr([] { vexu_run(); }); };
  EXPECT_EXIT(runtime_test::run_here([] {}, options), ExitedWithCode(kHalt),
              "\\[CRASH\\]\\[ISR TIMER3\\] vexu_check failed");
}

// The harness brings the runtime up as `main` does; threads end through the
// scrubber on "Init".
TEST(Startup, ThreadsEndThroughTheScrubber) {
  runtime_test::run([] {
    VexuThread* thread = vexu_thread_alloc_ex(
        "Short", 2048, [](void*) -> int32_t { return 5; }, nullptr);
    vexu_thread_start(thread);
    EXPECT_TRUE(vexu_thread_join(thread));
    // The result and state are read between join and free: before the join the thread may still
    // run, and after the free its record is gone.
    EXPECT_EQ(thread->ret, 5);
    EXPECT_EQ(vexu_thread_get_state(thread), VexuThreadStateStopped);
    vexu_thread_free(thread);
  });
}

TEST(Startup, KernelAssertionCrashesWithFreeRtosAssert) {
  EXPECT_EXIT(runtime_test::run_here([] {
                vTaskSuspendAll();
                vTaskDelay(1);  // the kernel refuses to block while suspended
              }),
              ExitedWithCode(kHalt), "\\[CRASH\\]\\[Test\\] FreeRTOS Assert");
}

TEST(Startup, ARawTaskFunctionThatReturnsCrashes) {
  // The task function returns at once. The report names "Raw" and not "Test", so the crash is
  // raised in the task that returned.
  EXPECT_EXIT(runtime_test::run_here([] { sim_test::create_task([](void*) {}, nullptr, "Raw", 20); }),
              ExitedWithCode(kHalt), "\\[CRASH\\]\\[Raw\\] You are doing it wrong");
}
