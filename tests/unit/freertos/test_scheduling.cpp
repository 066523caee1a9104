// Scheduling: priorities, round robin, preemption by interrupts, delays,
// suspension, deletion and the kernel's own tasks.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "semphr.h"
#include "test_support.h"
#include "timers.h"

using kt::Trace;
using Events = std::vector<std::string>;

// The test's own task sits between priorities 2 and 10, so "high" runs inside its create call,
// while "low" has to wait until the body blocks in the delay.
TEST(Scheduling, StrictPriorityOnCreateAndBlock) {
  sim_test::run([] {
    Trace trace;
    trace.add("body");
    sim_test::create_task(
        [&] {
          trace.add("high");
          // The task parks itself instead of returning, because a return from a task function
          // halts the kernel.
          vTaskSuspend(nullptr);
        },
        "high", 10);
    trace.add("after high");
    sim_test::create_task(
        [&] {
          trace.add("low");
          vTaskSuspend(nullptr);
        },
        "low", 2);
    trace.add("after low");
    vTaskDelay(1);
    EXPECT_EQ(trace.events, (Events{"body", "high", "after high", "after low", "low"}));
  });
}

TEST(Scheduling, EqualPrioritiesShareTheCpuTickByTick) {
  sim_test::run([] {
    Trace trace;
    static volatile bool stop = false;
    auto spinner = [&](const char* name) {
      // name is captured by value because the parameter is gone once spinner returns; trace is
      // captured by reference so that both tasks write to one record.
      return [&trace, name] {
        TickType_t last = xTaskGetTickCount();
        while (!stop) {
          TickType_t now = xTaskGetTickCount();
          // Each task records itself once per tick value it sees, so the length of the trace
          // follows the ticks and not the number of loop rounds.
          if (now != last) {
            last = now;
            trace.add(name);
          }
        }
        vTaskSuspend(nullptr);
      };
    };
    sim_test::create_task(spinner("A"), "A", 3);
    sim_test::create_task(spinner("B"), "B", 3);
    vTaskDelay(8);
    stop = true;
    // Each slice ends at a tick: the record switches between A and B.
    ASSERT_GE(trace.events.size(), 6u);
    int switches = 0;
    // Counts neighbouring entries that differ: A, B, A, B, A, B gives 5, while A, A, A, B, B, B
    // gives 1. Six alternating entries are therefore the shortest trace that passes.
    for (size_t i = 1; i < trace.events.size(); ++i) switches += trace.events[i] != trace.events[i - 1];
    EXPECT_GE(switches, 5);
  });
}

namespace {
SemaphoreHandle_t g_isr_semaphore;
Trace* g_trace;
// Shared by several tests, which must set g_trace and g_isr_semaphore before the interrupt is
// pended. The record comes before the give, so "isr" stands ahead of whatever the woken task adds.
// woken starts as pdFALSE because the kernel only ever raises it; the yield then switches tasks as
// the handler ends.
void give_from_isr() {
  g_trace->add("isr");
  BaseType_t woken = pdFALSE;
  xSemaphoreGiveFromISR(g_isr_semaphore, &woken);
  portYIELD_FROM_ISR(woken);
}
}  // namespace

TEST(Scheduling, TaskReadiedByInterruptRunsBeforeTheInterruptedTaskContinues) {
  sim_test::run([] {
    Trace trace;
    g_trace = &trace;
    static StaticSemaphore_t sem_buffer;
    g_isr_semaphore = xSemaphoreCreateBinaryStatic(&sem_buffer);
    // The task outranks the test's and blocks on the empty semaphore before create_task returns,
    // so the interrupt finds a waiter. After recording it loops into a take that blocks again,
    // which is why one interrupt leaves a single "high".
    sim_test::create_task(
        [&] {
          for (;;) {
            xSemaphoreTake(g_isr_semaphore, portMAX_DELAY);
            trace.add("high");
          }
        },
        "high", 8);
    kt::install_irq(5, give_from_isr, 10);
    trace.add("before");
    NVIC_SetPendingIRQ(5);  // the register write is a preemption point
    trace.add("after");
    EXPECT_EQ(trace.events, (Events{"before", "isr", "high", "after"}));
  });
}

TEST(Scheduling, InterruptFromAnOutsideThreadWakesAnIdleCpu) {
  sim_test::run([] {
    Trace trace;
    g_trace = &trace;
    static StaticSemaphore_t sem_buffer;
    g_isr_semaphore = xSemaphoreCreateBinaryStatic(&sem_buffer);
    kt::install_irq(7, give_from_isr, 10);
    std::thread peripheral([] {
      // The pause gives the test's task time to block in the take below, so that the interrupt
      // meets an idle CPU.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // pend takes an exception number, hence the offset; NVIC_SetPendingIRQ takes the bare line
      // number.
      sim::pend(CORE_EXC_IRQ0 + 7);
    });
    EXPECT_EQ(xSemaphoreTake(g_isr_semaphore, portMAX_DELAY), pdPASS);
    // A std::thread that is still joinable when destroyed terminates the process, so the join must
    // come before the end of the body.
    peripheral.join();
    EXPECT_EQ(trace.events, (Events{"isr"}));
  });
}

// The idle CPU asks the host side whether it is idle with the core unlocked;
// an interrupt pended in that window is taken at once, before time jumps
// to the next timeout.
TEST(Scheduling, InterruptPendedWhileTheIdleCpuAsksTheHostSideIsTaken) {
  sim_test::run([] {
    Trace trace;
    g_trace = &trace;
    static StaticSemaphore_t sem_buffer;
    g_isr_semaphore = xSemaphoreCreateBinaryStatic(&sem_buffer);
    kt::install_irq(7, give_from_isr, 10);
    // exchange returns true only on the first call, so the interrupt is pended once however often
    // the probe is asked.
    static std::atomic<bool> armed{true};
    uint64_t probe = sim::add_host_probe([] {
      // A model finishing its work just as it is asked.
      if (armed.exchange(false)) sim::pend(CORE_EXC_IRQ0 + 7);
      return false;
    });
    TickType_t before = xTaskGetTickCount();
    EXPECT_EQ(xSemaphoreTake(g_isr_semaphore, 1000), pdPASS);
    // The take may last 1000 ticks; an unchanged count shows that the interrupt ended it and not a
    // jump in time.
    EXPECT_EQ(xTaskGetTickCount(), before) << "virtual time jumped over a pending interrupt";
    sim::remove_host_probe(probe);
    EXPECT_EQ(trace.events, (Events{"isr"}));
  });
}

namespace {
// Makes no kernel call, so it may also serve a line more urgent than the kernel's mask, where the
// FromISR functions are not allowed.
void record_isr() { g_trace->add("isr"); }
}  // namespace

TEST(Scheduling, CriticalSectionsAndBasepriKeepMaskedInterruptsOut) {
  sim_test::run([] {
    Trace trace;
    g_trace = &trace;
    kt::install_irq(3, record_isr, 10);  // maskable: 10 >= 5
    kt::install_irq(4, record_isr, 2);   // more urgent than the kernel's mask
    taskENTER_CRITICAL();
    NVIC_SetPendingIRQ(3);
    trace.add("in critical");
    NVIC_SetPendingIRQ(4);
    trace.add("after urgent");
    taskEXIT_CRITICAL();
    trace.add("after exit");
    EXPECT_EQ(trace.events, (Events{"in critical", "isr", "after urgent", "isr", "after exit"}));

    trace.events.clear();
    __disable_irq();
    NVIC_SetPendingIRQ(4);
    trace.add("masked");
    __enable_irq();
    EXPECT_EQ(trace.events, (Events{"masked", "isr"}));

    // BASEPRI nests: an interrupt-side section restores what it found.
    __set_BASEPRI(0x40);
    // The section must raise the mask from 0x40 to the kernel's stricter level and hand back the
    // old value; restoring 0 instead would open the caller's own mask.
    UBaseType_t saved = taskENTER_CRITICAL_FROM_ISR();
    EXPECT_EQ(saved, 0x40u);
    EXPECT_EQ(__get_BASEPRI(), configMAX_SYSCALL_INTERRUPT_PRIORITY);
    taskEXIT_CRITICAL_FROM_ISR(saved);
    EXPECT_EQ(__get_BASEPRI(), 0x40u);
    __set_BASEPRI(0);
  });
}

TEST(Scheduling, SuspendedSchedulerKeepsTasksOutButNotInterrupts) {
  sim_test::run([] {
    Trace trace;
    g_trace = &trace;
    static StaticSemaphore_t sem_buffer;
    g_isr_semaphore = xSemaphoreCreateBinaryStatic(&sem_buffer);
    sim_test::create_task(
        [&] {
          xSemaphoreTake(g_isr_semaphore, portMAX_DELAY);
          trace.add("high");
          vTaskSuspend(nullptr);
        },
        "high", 8);
    kt::install_irq(6, give_from_isr, 10);
    vTaskSuspendAll();
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
    NVIC_SetPendingIRQ(6);
    trace.add("suspended");
    // The give made "high" ready, but the switch was put off until here. pdTRUE says that it has
    // already happened inside the call, so "high" is recorded before "resumed".
    EXPECT_EQ(xTaskResumeAll(), pdTRUE);
    trace.add("resumed");
    EXPECT_EQ(trace.events, (Events{"isr", "suspended", "high", "resumed"}));
  });
}

TEST(Scheduling, DelaysAndTimeoutsRunInVirtualTime) {
  sim_test::run([] {
    TickType_t start = xTaskGetTickCount();
    vTaskDelay(120000);  // two minutes, no wall time
    EXPECT_EQ(xTaskGetTickCount() - start, 120000u);

    static StaticSemaphore_t sem_buffer;
    SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sem_buffer);
    start = xTaskGetTickCount();
    EXPECT_EQ(xSemaphoreTake(s, 70), pdFALSE);
    EXPECT_EQ(xTaskGetTickCount() - start, 70u);

    TickType_t wake = xTaskGetTickCount();
    // Each call moves wake on by 10 from its last value, not from the time of the call: from start
    // + 70 to 80, 90 and 100.
    for (int i = 0; i < 3; ++i) xTaskDelayUntil(&wake, 10);
    EXPECT_EQ(xTaskGetTickCount() - start, 100u);
  });
}

TEST(Scheduling, TickCountWrapsAndDelaysAcrossTheWrapStillExpire) {
  sim_test::run([] {
    TickType_t now = xTaskGetTickCount();
    // Unsigned subtraction gives the exact number of ticks to skip, which leaves the count 16
    // ticks short of the wrap.
    xTaskCatchUpTicks(0xFFFFFFF0u - now);
    EXPECT_EQ(xTaskGetTickCount(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 overflows 32 bits and leaves 0x10, so the wake time is numerically below
    // the current count.
    vTaskDelay(0x20);
    EXPECT_EQ(xTaskGetTickCount(), 0x10u);
  });
}

TEST(Scheduling, DeletedSuspendedTaskCanBeRestartedInTheSameBuffer) {
  sim_test::run([] {
    static StaticTask_t tcb;
    static StackType_t stack[256];
    // Written by the worker, which outranks this task and runs at once.
    static std::atomic<int> runs{0};
    auto body = [](void* tag) {
      ++runs;
      vTaskSetThreadLocalStoragePointer(nullptr, 2, tag);
      vTaskSuspend(nullptr);
    };
    int tag = 0;
    for (int round = 1; round <= 3; ++round) {
      // Reusing the stack and control block is allowed only because the previous round deleted its
      // task. The worker outranks the test's task and reaches its suspend before this call
      // returns, so runs already equals round.
      TaskHandle_t h = xTaskCreateStatic(body, "worker", 256, &tag, 8, stack, &tcb);
      EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(&tcb));
      EXPECT_EQ(runs.load(), round);
      EXPECT_EQ(eTaskGetState(h), eSuspended);
      vTaskDelete(h);
      EXPECT_EQ(eTaskGetState(h), eDeleted);
      // The task-local storage of a deleted task stays readable.
      EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(h, 2), &tag);
    }
  });
}

TEST(Scheduling, TaskDeletingItselfHandsTheCpuOn) {
  sim_test::run([] {
    static std::atomic<int> done{0};  // written by a task that outranks this one
    sim_test::create_task(
        [] {
          // Must come before the delete, which does not return to the task.
          done = 1;
          vTaskDelete(nullptr);
        },
        "self", 8);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(xTaskGetHandle("self"), nullptr);
  });
}

TEST(Scheduling, KernelTasksAndTaskListing) {
  sim_test::run([] {
    TaskHandle_t idle = xTaskGetIdleTaskHandle();
    ASSERT_NE(idle, nullptr);
    EXPECT_STREQ(pcTaskGetName(idle), "(-_-)");
    EXPECT_EQ(uxTaskPriorityGet(idle), 0u);
    TaskHandle_t timers = xTimerGetTimerDaemonTaskHandle();
    EXPECT_STREQ(pcTaskGetName(timers), "TimersSrv");
    EXPECT_EQ(uxTaskPriorityGet(timers), 30u);
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);

    vTaskDelay(5);
    TaskStatus_t status[8];
    uint32_t total = 0;
    UBaseType_t n = uxTaskGetSystemState(status, 8, &total);
    // The loop below relies on a full listing; uxTaskGetSystemState returns 0 when the array is
    // too small. The three tasks are the test's, idle and timer tasks.
    ASSERT_EQ(n, uxTaskGetNumberOfTasks());
    EXPECT_EQ(n, 3u);
    bool saw_self = false;
    for (UBaseType_t i = 0; i < n; ++i) {
      if (status[i].xHandle == xTaskGetCurrentTaskHandle()) {
        saw_self = true;
        EXPECT_EQ(status[i].eCurrentState, eRunning);
        EXPECT_STREQ(status[i].pcTaskName, "Test");
      }
      if (status[i].xHandle == idle) {
        EXPECT_GT(status[i].ulRunTimeCounter, 0u);  // idle ran during the delay
      }
      EXPECT_LE(status[i].usStackHighWaterMark, 1024u);
      // pxEndOfStack points at the last usable word, so the difference is one less than the depth
      // and needs the + 1.
      EXPECT_EQ(status[i].pxEndOfStack - status[i].pxStackBase + 1,
                status[i].xHandle == idle || status[i].xHandle == timers ? 512 : 1024);
    }
    EXPECT_TRUE(saw_self);
    EXPECT_GT(total, 0u);
  });
}

TEST(Scheduling, CurrentTaskBeforeTheSchedulerIsTheMostUrgentCreated) {
  sim_test::Options options;
  options.before_start = [] {
    EXPECT_EQ(xTaskGetCurrentTaskHandle(), nullptr);
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    sim_test::create_task([] { vTaskSuspend(nullptr); }, "Init", 4);
    EXPECT_STREQ(pcTaskGetName(xTaskGetCurrentTaskHandle()), "Init");
    // A free mutex can be taken before the start without blocking.
    static StaticSemaphore_t m;
    SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&m);
    EXPECT_EQ(xSemaphoreTake(mutex, portMAX_DELAY), pdPASS);
    EXPECT_EQ(xSemaphoreGive(mutex), pdPASS);
  };
  // Below Init's 4, so that Init stays the most urgent task once the test's own task is created as
  // well.
  options.priority = 2;
  sim_test::run([] {}, options);
}

TEST(Scheduling, RecursiveMutexTakenBeforeAnyTaskExistsNestsAndIsGivenBack) {
  sim_test::Options options;
  static SemaphoreHandle_t mutex;
  options.before_start = [] {
    static StaticSemaphore_t m;
    mutex = xSemaphoreCreateRecursiveMutexStatic(&m);
    // With no task created the current handle is null, which is also what a free mutex gives as
    // its holder. Nesting must still be counted, so two takes need two gives.
    EXPECT_EQ(xSemaphoreTakeRecursive(mutex, portMAX_DELAY), pdPASS);
    EXPECT_EQ(xSemaphoreTakeRecursive(mutex, portMAX_DELAY), pdPASS);
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
    EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
  };
  // A zero timeout passes only if the gives before the start released the mutex completely.
  sim_test::run([] { EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS); }, options);
}

TEST(SchedulingDeath, KernelAssertionHalts) {
  EXPECT_EXIT(sim_test::run_here([] {
                static StaticSemaphore_t m;
                SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&m);
                // While the scheduler is suspended no other task could run to release a mutex, so
                // a take that allows waiting is an assertion and not a hang.
                vTaskSuspendAll();
                xSemaphoreTake(mutex, 10);  // blocking while suspended
                xSemaphoreTake(mutex, 10);
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "kernel assertion failed");
}

TEST(SchedulingDeath, ReturningTaskFunctionEndsInTheReturnHook) {
  // At priority 8 the task runs, and returns, as soon as it is created.
  EXPECT_EXIT(sim_test::run_here([] { sim_test::create_task([](void*) {}, nullptr, "returns", 8); }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "a task function returned");
}

// The CPU passes from one host thread to the next beside it, but no task is
// left held to one host CPU: while it runs, its thread may go wherever the
// process may.
TEST(Scheduling, EveryTaskRunsFreeOfTheHostCpuItWasHandedOverOn) {
  static cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
  sim_test::run([] {
    static StaticSemaphore_t ping_buffer, pong_buffer;
    static SemaphoreHandle_t ping, pong;
    static int turns_held = 0;
    ping = xSemaphoreCreateBinaryStatic(&ping_buffer);
    pong = xSemaphoreCreateBinaryStatic(&pong_buffer);
    // Counts a turn when the calling thread's CPU set differs from the one read before the
    // simulator started; a failed read counts too, so an error cannot pass as a match.
    auto held = [] {
      cpu_set_t now;
      CPU_ZERO(&now);
      if (sched_getaffinity(0, sizeof now, &now) != 0 || !CPU_EQUAL(&now, &process)) ++turns_held;
    };
    sim_test::create_task(
        [held] {
          for (;;) {
            xSemaphoreTake(ping, portMAX_DELAY);
            held();
            xSemaphoreGive(pong);
          }
        },
        "pong", 5);
    // "pong" outranks the test's task, so each give hands the CPU over and the following take gets
    // it back. The 200 rounds make 400 checks, one on each side per round.
    for (int i = 0; i < 200; ++i) {
      xSemaphoreGive(ping);
      xSemaphoreTake(pong, portMAX_DELAY);
      held();
    }
    EXPECT_EQ(turns_held, 0);
  });
}
