// The CMSIS-RTOS2 layer as the SDKs use it: threads, kernel state, event
// flags, mutexes and semaphores mapped onto the core runtime.
#include "cmsis_os2.h"

#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "runtime_test.h"
#include "sim_test.h"
#include "task.h"

namespace {

using testing::ExitedWithCode;

// Runs the CMSIS calls on the live runtime and compares their answers with the core's own view of
// the same objects. The thread tests pass a ThreadProbe on the test body's stack to probe_thread,
// which fills it in, delays and then marks it done. The probe must outlive its thread, so both
// tests join through osThreadTerminate before the probe goes out of scope. Misuse is run in a
// death test, because it ends the process instead of returning an error.
struct ThreadProbe {
  osThreadId_t id_inside = nullptr;
  UBaseType_t kernel_priority = 0;
  std::string task_name;
  void* argument = nullptr;
  bool done = false;
};

// The delay leaves the thread started but unfinished, so its creator can inspect it while it is
// alive. As done is set only after the delay, finding it true proves that the join waited for the
// function to return.
void probe_thread(void* argument) {
  auto* probe = static_cast<ThreadProbe*>(argument);
  probe->argument = argument;
  probe->id_inside = osThreadGetId();
  probe->kernel_priority = uxTaskPriorityGet(nullptr);
  probe->task_name = pcTaskGetName(nullptr);
  osDelay(5);
  probe->done = true;
}

TEST(CmsisThread, RunsAtTheGivenPriorityAndKnowsItselfByTheCoreId) {
  runtime_test::run([] {
    ThreadProbe probe;
    // osPriorityNormal is 24 in CMSIS-RTOS2, so osPriorityNormal3 is 27, and the core is expected
    // to hold that same number.
    const osThreadAttr_t attr = {.name = "si91x_async_rx_event", .stack_size = 1536, .priority = osPriorityNormal3};
    // Taken before the thread exists, so that an equal figure after the join shows nothing was
    // left allocated.
    const size_t free_before = xPortGetFreeHeapSize();
    osThreadId_t id = osThreadNew(probe_thread, &probe, &attr);
    ASSERT_NE(id, nullptr);
    // This cast holds only for an id from osThreadNew. The id from osThreadGetId is of another
    // kind and must not be read as a wrapper.
    auto* wrapper = static_cast<VexuCmsisThread*>(id);
    VexuThread* thread = wrapper->thread;
    EXPECT_EQ(thread->priority, 27);
    EXPECT_EQ(thread->stack_size, 1536u);
    // Above the caller's priority, so it has already run up to its delay.
    EXPECT_EQ(probe.kernel_priority, 27u);
    EXPECT_EQ(probe.task_name, "si91x_async_rx_event");
    EXPECT_EQ(probe.argument, &probe);
    EXPECT_EQ(probe.id_inside, vexu_thread_get_id(thread));
    EXPECT_NE(probe.id_inside, id) << "osThreadGetId answers the core id, not the wrapper";

    // Terminate is a join: it returns once the function has, and gives back
    // the thread, its stack and the wrapper.
    EXPECT_EQ(osThreadTerminate(id), osOK);
    EXPECT_TRUE(probe.done);
    EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
  });
}

TEST(CmsisThread, MissingAttributesTakeTheDefaults) {
  runtime_test::run([] {
    ThreadProbe without_attr;
    ThreadProbe zero_fields;
    // Zero in a field means unset: priority 0, stack size 0 and a null name must give the same
    // thread as a null attribute pointer.
    const osThreadAttr_t zero = {};
    osThreadId_t a = osThreadNew(probe_thread, &without_attr, nullptr);
    osThreadId_t b = osThreadNew(probe_thread, &zero_fields, &zero);
    for (osThreadId_t id : {a, b}) {
      // Read before the terminate calls below, which free the wrapper and the thread.
      VexuThread* thread = static_cast<VexuCmsisThread*>(id)->thread;
      EXPECT_EQ(thread->priority, VexuThreadPriorityNormal);
      EXPECT_EQ(thread->stack_size, VEXU_CMSIS_THREAD_DEFAULT_STACK_SIZE);
      EXPECT_EQ(thread->name, nullptr);
    }
    EXPECT_EQ(osThreadTerminate(a), osOK);
    EXPECT_EQ(osThreadTerminate(b), osOK);
    EXPECT_TRUE(without_attr.done);
    EXPECT_TRUE(zero_fields.done);
  });
}

// A valid function for the priority cases, so that the priority is the only thing wrong with those
// calls.
void idle_thread(void*) {}

TEST(CmsisThread, MisuseStopsTheSystem) {
  const struct {
    const char* name;
    void (*body)();
  } cases[] = {
      {"terminating the caller's own id, which is not a wrapper", [] { osThreadTerminate(osThreadGetId()); }},
      {"terminating NULL", [] { osThreadTerminate(nullptr); }},
      {"a priority above the core's range",
       [] {
         const osThreadAttr_t attr = {.name = "High", .stack_size = 1024, .priority = static_cast<osPriority_t>(40)};
         osThreadNew(idle_thread, nullptr, &attr);
       }},
      {"osPriorityError",
       [] {
         const osThreadAttr_t attr = {.name = "Err", .stack_size = 1024, .priority = osPriorityError};
         osThreadNew(idle_thread, nullptr, &attr);
       }},
      {"a NULL thread function", [] { osThreadNew(nullptr, nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    // The body runs in a child process, so the halt does not end the test program. Both the exit
    // code and the check's message must match, which tells a failed check from some other crash.
    EXPECT_EXIT(runtime_test::run_here(c.body), ExitedWithCode(sim_test::kHaltExitCode), "\\[Test\\] vexu_check failed")
        << c.name;
  }
}

TEST(CmsisKernel, StateLockTickAndDelay) {
  runtime_test::run([] {
    EXPECT_EQ(osKernelGetState(), osKernelRunning);
    // osKernelLock answers the previous state, 0 and then 1, while osKernelRestoreLock answers the
    // state it has just set. Locks do not nest: after two locks a single restore to 0 lets the
    // kernel run again.
    EXPECT_EQ(osKernelLock(), 0);
    EXPECT_NE(osKernelGetState(), osKernelRunning);
    EXPECT_EQ(osKernelLock(), 1) << "already locked";
    EXPECT_EQ(osKernelRestoreLock(1), 1);
    EXPECT_NE(osKernelGetState(), osKernelRunning);
    EXPECT_EQ(osKernelRestoreLock(0), 0);
    EXPECT_EQ(osKernelGetState(), osKernelRunning);

    const uint32_t start = osKernelGetTickCount();
    EXPECT_EQ(start, vexu_get_tick());
    EXPECT_EQ(osDelay(25), osOK);
    EXPECT_EQ(osKernelGetTickCount() - start, 25u);
    EXPECT_EQ(osThreadYield(), osOK);
  });
}

TEST(CmsisEventFlags, PassTheCoreResultsThrough) {
  runtime_test::run([] {
    osEventFlagsId_t ef = osEventFlagsNew(nullptr);
    ASSERT_NE(ef, nullptr);
    EXPECT_EQ(osEventFlagsSet(ef, 0x5), 0x5u);
    // Only 0x1 and 0x4 are set, so waiting for all of 0x3 lacks 0x2. With no timeout that is a
    // resource error, and after 10 ticks a timeout. Neither failure consumes 0x1, as the next wait
    // shows.
    EXPECT_EQ(osEventFlagsWait(ef, 0x3, osFlagsWaitAll, 0), osFlagsErrorResource);
    EXPECT_EQ(osEventFlagsWait(ef, 0x3, osFlagsWaitAll, 10), osFlagsErrorTimeout);
    EXPECT_EQ(osEventFlagsWait(ef, 0x1, osFlagsWaitAny | osFlagsNoClear, 0), 0x5u);
    // Returns at once because 0x1 is still set. The answer is the flags before clearing, 0x5, and
    // only the awaited 0x1 is removed, which leaves 0x4 for the clear below.
    EXPECT_EQ(osEventFlagsWait(ef, 0x1, osFlagsWaitAny, osWaitForever), 0x5u);
    EXPECT_EQ(osEventFlagsClear(ef, 0x4), 0x4u) << "the bits before the clear";
    EXPECT_EQ(osEventFlagsWait(ef, 0x7, osFlagsWaitAny, 0), osFlagsErrorResource);
    EXPECT_EQ(osEventFlagsDelete(ef), osOK);
  });
}

TEST(CmsisMutex, RecursiveOnlyWithTheRecursiveBit) {
  runtime_test::run([] {
    const osMutexAttr_t recursive_attr = {.name = "rec", .attr_bits = osMutexRecursive | osMutexPrioInherit};
    const osMutexAttr_t plain_attr = {.name = "plain", .attr_bits = osMutexPrioInherit};
    const struct {
      const char* name;
      const osMutexAttr_t* attr;
      bool recursive;
    } cases[] = {
        {"recursive bit", &recursive_attr, true},
        {"no attributes", nullptr, false},
        {"attributes without the recursive bit", &plain_attr, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      osMutexId_t m = osMutexNew(c.attr);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(osMutexGetOwner(m), nullptr);
      EXPECT_EQ(osMutexAcquire(m, osWaitForever), osOK);
      EXPECT_EQ(osMutexGetOwner(m), osThreadGetId());
      if (c.recursive) {
        // The second acquire needs a release of its own. The owner is gone only after the outer
        // release below.
        EXPECT_EQ(osMutexAcquire(m, 0), osOK);
        EXPECT_EQ(osMutexRelease(m), osOK);
      } else {
        // Taking a plain mutex again from its own holder fails instead of hanging, as long as the
        // wait is finite.
        EXPECT_EQ(osMutexAcquire(m, 0), osErrorResource);
        EXPECT_EQ(osMutexAcquire(m, 10), osErrorTimeout);
      }
      EXPECT_EQ(osMutexRelease(m), osOK);
      EXPECT_EQ(osMutexGetOwner(m), nullptr);
      EXPECT_EQ(osMutexRelease(m), osErrorResource) << "not held";
      EXPECT_EQ(osMutexDelete(m), osOK);
    }
  });
}

TEST(CmsisSemaphore, CountsAndWaitResults) {
  runtime_test::run([] {
    // The maximum comes first, then the initial count: up to 2 tokens, none at the start.
    osSemaphoreId_t s = osSemaphoreNew(2, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(osSemaphoreAcquire(s, 0), osErrorResource);
    // Pins the number behind osErrorResource as well as its name.
    EXPECT_EQ(static_cast<int>(osSemaphoreAcquire(s, 0)), -3);
    EXPECT_EQ(osSemaphoreAcquire(s, 10), osErrorTimeout);
    EXPECT_EQ(osSemaphoreRelease(s), osOK);
    EXPECT_EQ(osSemaphoreRelease(s), osOK);
    EXPECT_EQ(osSemaphoreRelease(s), osErrorResource) << "at its maximum";
    EXPECT_EQ(osSemaphoreAcquire(s, 0), osOK);
    EXPECT_EQ(osSemaphoreAcquire(s, osWaitForever), osOK);
    EXPECT_EQ(osSemaphoreDelete(s), osOK);

    const osSemaphoreAttr_t attr = {.name = "ignored"};
    osSemaphoreId_t binary = osSemaphoreNew(1, 1, &attr);
    // The semaphore id goes straight to the core functions, with no wrapper as threads have.
    // Maximum 1 less count 1 leaves space 0.
    EXPECT_EQ(vexu_semaphore_get_count(binary), 1u);
    EXPECT_EQ(vexu_semaphore_get_space(binary), 0u);
    EXPECT_EQ(osSemaphoreDelete(binary), osOK);
  });
}

}  // namespace
