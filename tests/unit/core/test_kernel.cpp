// Kernel layer: scheduler state and lock, tick, delays, critical sections.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "vexu/core/kernel.h"

using core_test::kHalt;
using core_test::run_in_isr;
using testing::ExitedWithCode;

namespace {

// Callers subtract two readings as unsigned values, which stays right over one wrap of the
// counter.
uint32_t cycles_now() { return hw_read32(DWT_CYCCNT); }

}  // namespace

TEST(KernelDelay, MillisecondsFromAThreadSleepOneTickMore) {
  sim_test::run([] {
    for (uint32_t ms : {1u, 2u, 10u}) {
      vexu_delay_tick(1);  // start on a tick boundary
      const uint32_t before = xTaskGetTickCount();
      vexu_delay_ms(ms);
      // The tick in progress is already partly used, so a wait of exactly ms ticks could end
      // early. The extra tick guarantees the full time: 2 ms from a boundary takes 3 ticks.
      EXPECT_EQ(xTaskGetTickCount() - before, ms + 1) << "ms=" << ms;
    }
  });
}

TEST(KernelDelay, ZeroYieldsToAnEqualPriorityTask) {
  sim_test::run([] {
    volatile bool other_ran = false;
    sim_test::create_task(
        [&] {
          other_ran = true;
          // A task function must not return, and suspending also keeps this task from taking
          // further turns.
          vTaskSuspend(nullptr);
        },
        "Other", 4);
    const uint32_t before = xTaskGetTickCount();
    // Zero gets no extra tick. It gives way to a ready task of the same priority and comes back
    // within the same tick, as the unchanged count shows.
    vexu_delay_ms(0);
    EXPECT_TRUE(other_ran);
    EXPECT_EQ(xTaskGetTickCount(), before);
  });
}

// The largest counts are kernel tick counts as they are: adding the extra tick
// would turn 0xFFFFFFFF into 0, a mere yield.
TEST(KernelDelay, LargestCountsAreUsedUnchanged) {
  for (uint32_t ms : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
    sim_test::run([ms] {
      volatile bool woke = false;
      // Sleeper has a higher priority than the test task, so it enters its delay before the test
      // goes on to wait.
      sim_test::create_task(
          [&, ms] {
            vexu_delay_ms(ms);
            woke = true;
            vTaskSuspend(nullptr);
          },
          "Sleeper", 6);
      // The full delay cannot be waited out, so the test looks for an early return. A count that
      // had wrapped to 0 would set `woke` right away.
      vTaskDelay(5000);
      EXPECT_FALSE(woke) << "ms=" << ms;
    });
  }
}

// Where blocking is impossible the delay spins on the cycle counter.
TEST(KernelDelay, SpinsWithInterruptsMaskedInAnInterruptAndBeforeTheStart) {
  // 5 ms are 5000 us at 180 cycles each, 900,000 cycles.
  static constexpr uint32_t kFiveMsCycles = 5000u * 180u;
  sim_test::Options options;
  // Before the scheduler starts there is no thread to put to sleep, so the delay has to be spent
  // spinning.
  options.before_start = [] {
    const uint32_t start = cycles_now();
    vexu_delay_ms(5);
    EXPECT_GE(cycles_now() - start, kFiveMsCycles);
  };
  sim_test::run(
      [] {
        // Starts just after a tick, before interrupts are masked and the tick count is read.
        vexu_delay_tick(1);
        __disable_irq();
        uint32_t tick = xTaskGetTickCount();
        uint32_t start = cycles_now();
        vexu_delay_ms(5);
        EXPECT_GE(cycles_now() - start, kFiveMsCycles);
        EXPECT_EQ(xTaskGetTickCount(), tick) << "the tick is masked: the delay must not have blocked";
        __enable_irq();

        tick = xTaskGetTickCount();
        run_in_isr([&] {
          start = cycles_now();
          vexu_delay_ms(5);
          EXPECT_GE(cycles_now() - start, kFiveMsCycles);
        });
        // Spinning for 5 ms may span five ticks, and one more boundary can fall around it, hence
        // 6.
        EXPECT_LE(xTaskGetTickCount() - tick, 6u);
      },
      options);
}

TEST(KernelDelay, MicrosecondsSpinOnTheCycleCounter) {
  sim_test::run([] {
    const uint32_t start = cycles_now();
    vexu_delay_us(100);
    EXPECT_GE(cycles_now() - start, 100u * 180u);
  });
}

TEST(KernelLock, LockNestsAndRestoresToRunning) {
  sim_test::Options options;
  options.before_start = [] {
    // Before the start there is nothing to lock, so both calls return -1 and change nothing.
    EXPECT_EQ(vexu_kernel_lock(), -1);
    EXPECT_EQ(vexu_kernel_restore_lock(0), -1);
    EXPECT_EQ(vexu_kernel_restore_lock(1), -1);
    EXPECT_FALSE(vexu_kernel_is_running());
  };
  sim_test::run(
      [] {
        EXPECT_TRUE(vexu_kernel_is_running());
        // The lock returns the state it found: 0 for running, 1 for already locked. That value is
        // what the matching restore expects.
        EXPECT_EQ(vexu_kernel_lock(), 0);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        // A locked scheduler counts as not running, although it has been started.
        EXPECT_FALSE(vexu_kernel_is_running());
        EXPECT_EQ(vexu_kernel_lock(), 1);  // already locked, nothing changed
        EXPECT_EQ(vexu_kernel_restore_lock(0), 0);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);

        // The usual nested pair: the inner restore must not leave a level behind.
        const int32_t outer = vexu_kernel_lock();
        // Finds the lock held and returns 1, so restoring that value keeps it held. FreeRTOS
        // counts suspensions, so a second real one here would need two resumes and leave the
        // scheduler suspended after the outer restore.
        const int32_t inner = vexu_kernel_lock();
        EXPECT_EQ(vexu_kernel_restore_lock(inner), 1);
        EXPECT_EQ(vexu_kernel_restore_lock(outer), 0);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);

        // Restoring "locked" while running locks.
        EXPECT_EQ(vexu_kernel_restore_lock(1), 1);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        EXPECT_EQ(vexu_kernel_restore_lock(0), 0);
        // Values other than 0 and 1 are refused with -1, and the scheduler keeps the state it had.
        EXPECT_EQ(vexu_kernel_restore_lock(7), -1);
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
      },
      options);
}

TEST(KernelState, IrqOrMaskedByContext) {
  sim_test::Options options;
  options.before_start = [] {
    EXPECT_FALSE(vexu_kernel_is_irq_or_masked());
    __disable_irq();
    EXPECT_FALSE(vexu_kernel_is_irq_or_masked()) << "PRIMASK does not count before the start";
    __enable_irq();
  };
  sim_test::run(
      [] {
        EXPECT_FALSE(vexu_kernel_is_irq_or_masked());
        __disable_irq();
        EXPECT_TRUE(vexu_kernel_is_irq_or_masked());
        __enable_irq();
        // Masks by priority level rather than masking all interrupts as PRIMASK does. Only PRIMASK
        // and being in an interrupt change the answer.
        __set_BASEPRI(0x14);
        EXPECT_FALSE(vexu_kernel_is_irq_or_masked()) << "BASEPRI is not considered";
        // Cleared before the interrupt below is raised, since BASEPRI could hold it back.
        __set_BASEPRI(0);
        bool in_isr = false;
        run_in_isr([&] { in_isr = vexu_kernel_is_irq_or_masked(); });
        EXPECT_TRUE(in_isr);
      },
      options);
}

TEST(KernelTime, TickFrequencyAndConversion) {
  sim_test::run([] {
    EXPECT_EQ(vexu_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(vexu_ms_to_ticks(0), 0u);
    EXPECT_EQ(vexu_ms_to_ticks(1234), 1234u);
    // With 1000 ticks per second the conversion changes nothing, even at the top of the range.
    // Multiplying by 1000 in 32 bits before dividing would overflow here.
    EXPECT_EQ(vexu_ms_to_ticks(0xFFFFFFFFu), 0xFFFFFFFFu);
    vexu_delay_tick(7);
    const uint32_t thread_tick = vexu_get_tick();
    EXPECT_EQ(thread_tick, xTaskGetTickCount());
    uint32_t isr_tick = 0;
    // FreeRTOS reads the tick by a different call in an interrupt, so both contexts are checked
    // for the same value.
    run_in_isr([&] { isr_tick = vexu_get_tick(); });
    EXPECT_EQ(isr_tick, thread_tick);
  });
}

// ---- critical sections ----

TEST(KernelCritical, InAnInterruptRaisesBasepriAndRestoresExactlyWhatItFound) {
  // `found` is BASEPRI on entry and `inside` the value expected within the section. Zero masks
  // nothing; otherwise a lower number masks more, so 0x30 has to move to 0x14.
  struct Case {
    uint32_t found;
    uint32_t inside;
  };
  // 0x10 already masks more than the kernel level: it stays as it is.
  const Case cases[] = {{0x00, 0x14}, {0x30, 0x14}, {0x14, 0x14}, {0x10, 0x10}};
  sim_test::run([&] {
    for (const Case& c : cases) {
      run_in_isr([&] {
        __set_BASEPRI(c.found);
        __VexuCriticalInfo outer = __vexu_critical_enter();
        EXPECT_TRUE(outer.from_isr);
        EXPECT_EQ(outer.isrm, c.found);
        EXPECT_EQ(__get_BASEPRI(), c.inside);
        // The inner section saves the level already raised by the outer one, so its exit puts back
        // `inside` and not `found`.
        __VexuCriticalInfo inner = __vexu_critical_enter();
        __vexu_critical_exit(inner);
        EXPECT_EQ(__get_BASEPRI(), c.inside) << "an inner exit keeps the outer section";
        __vexu_critical_exit(outer);
        EXPECT_EQ(__get_BASEPRI(), c.found);
        __set_BASEPRI(0);
      });
    }
  });
}

TEST(KernelCritical, InAThreadKeepsInterruptsOutUntilTheOutermostExit) {
  sim_test::run([] {
    // Static because the handler cannot capture. It is reset by hand, as a static keeps its value
    // if the test is repeated.
    static volatile int isr_runs = 0;
    isr_runs = 0;
    sim::set_vector(CORE_EXC_IRQ0 + 6, [] { isr_runs = isr_runs + 1; });
    NVIC_SetPriority(6, 10);
    NVIC_EnableIRQ(6);
    {
      VexuCriticalSection outer;
      {
        VexuCriticalSection inner;
        // The interrupt is made pending inside both sections, so it waits for whichever exit
        // unmasks it.
        NVIC_SetPendingIRQ(6);
        sim::point();
      }
      // Just the outer section is left here. If the inner exit had enabled interrupts, the pending
      // handler would run at this point and the count would be 1.
      sim::point();
      EXPECT_EQ(isr_runs, 0) << "still inside the outer section";
    }
    sim::point();
    EXPECT_EQ(isr_runs, 1);
  });
}

TEST(KernelCritical, WithInterruptsMaskedInAThreadUsesBasepri) {
  sim_test::run([] {
    __disable_irq();
    __VexuCriticalInfo info = __vexu_critical_enter();
    // from_isr tells which path was taken, not where the code runs: it is true in a thread whose
    // interrupts are masked. That path touches BASEPRI alone, so the exit leaves the caller's
    // PRIMASK set.
    EXPECT_TRUE(info.from_isr);
    EXPECT_EQ(__get_BASEPRI(), 0x14u);
    __vexu_critical_exit(info);
    EXPECT_EQ(__get_BASEPRI(), 0u);
    EXPECT_EQ(__get_PRIMASK(), 1u);
    __enable_irq();
  });
}

TEST(KernelCritical, BeforeTheStartDisablesInterruptsAndNests) {
  sim_test::Options options;
  options.before_start = [] {
    __VexuCriticalInfo outer = __vexu_critical_enter();
    EXPECT_FALSE(outer.from_isr);
    EXPECT_FALSE(outer.kernel_running);
    EXPECT_EQ(__get_PRIMASK(), 1u);
    // Finding PRIMASK set, the inner entry takes the BASEPRI path. Its exit restores BASEPRI to 0
    // and leaves unmasking to the outer exit, which was the one that masked.
    __VexuCriticalInfo inner = __vexu_critical_enter();
    EXPECT_TRUE(inner.from_isr) << "interrupts are already masked";
    __vexu_critical_exit(inner);
    EXPECT_EQ(__get_PRIMASK(), 1u) << "the inner exit must not unmask";
    EXPECT_EQ(__get_BASEPRI(), 0u);
    __vexu_critical_exit(outer);
    EXPECT_EQ(__get_PRIMASK(), 0u);
  };
  // The empty body is enough: the checks are made before the scheduler starts.
  sim_test::run([] {}, options);
}

// ---- misuse ----

struct MisuseCase {
  // Also becomes the suffix of the test name, so it must be unique and hold just letters, digits
  // and underscores.
  const char* name;
  void (*call)();
};

// Found by GoogleTest through the argument's type. Without it a failure would print the raw bytes
// of the struct.
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class KernelMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(KernelMisuse, CrashesInAnInterruptAndWithInterruptsMasked) {
  const auto call = GetParam().call;
  // The crash text names the context: the interrupt here, the thread "Test" in the second check.
  // This shows that the call was refused where it was made.
  EXPECT_EXIT(runtime_test::run_here([call] { run_in_isr([call] { call(); }); }), ExitedWithCode(kHalt),
              "\\[CRASH\\]\\[ISR TIMER3\\] vexu_check failed");
  EXPECT_EXIT(runtime_test::run_here([call] {
                __disable_irq();
                call();
              }),
              ExitedWithCode(kHalt), "\\[CRASH\\]\\[Test\\] vexu_check failed");
}

// vexu_delay_ms is not listed, because it spins in these contexts instead of crashing. The zero
// case shows that vexu_delay_tick refuses the context even when there is nothing to wait for.
INSTANTIATE_TEST_SUITE_P(ThreadOnly, KernelMisuse,
                         testing::Values(MisuseCase{"delay_tick", [] { vexu_delay_tick(1); }},
                                         MisuseCase{"delay_tick_zero", [] { vexu_delay_tick(0); }},
                                         MisuseCase{"lock", [] { (void)vexu_kernel_lock(); }},
                                         MisuseCase{"restore_lock", [] { (void)vexu_kernel_restore_lock(0); }}),
                         [](const testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });
