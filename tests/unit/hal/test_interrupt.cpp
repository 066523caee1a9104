// The interrupt manager: exception set-up, the handler registry and its
// priorities, the interrupt-time statistic, and the OS tick.
#include <gtest/gtest.h>

#include <functional>

#include "FreeRTOS.h"
#include "irq_test_support.h"
#include "siwx917_regs.h"
#include "task.h"
#include "vexu_hal/vexu_hal_cortex.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_os.h"

using irq_test::exc;
using irq_test::kHalt;
using runtime_test::literal_regex;
using testing::ExitedWithCode;

namespace {
// Ticks the drivers handed to the kernel (each run is a process of its own).
unsigned kernel_ticks = 0;
}  // namespace

extern "C" {
// With the linker's wrap option, calls to the tick handler land in the __wrap_ function, while the
// __real_ name reaches the kernel's own handler.
void __real_xPortSysTickHandler(void);
// Counts the tick and then passes it on. Without the forward call the kernel's tick count would
// stand still, and the last test compares both counters.
void __wrap_xPortSysTickHandler(void) {
  ++kernel_ticks;
  __real_xPortSysTickHandler();
}
}

namespace {

// What the handler observed on its latest run, plus the number of runs. Assigning an empty
// initializer resets it to zero calls, thread-mode exception number 0 and a null context.
struct Seen {
  unsigned calls = 0;
  uint32_t ipsr = 0;
  void* context = nullptr;
};
// Shared by all tests that attach the recording handler; a test that checks the call count must
// reset it first.
Seen seen;

// Reads the exception number inside the handler, because after the return it would describe the
// interrupted code instead.
void recording_isr(void* context) {
  ++seen.calls;
  seen.ipsr = __get_IPSR();
  seen.context = context;
}

}  // namespace

TEST(HalInterrupt, InitSetsTheSystemPrioritiesAndEnablesTheFaults) {
  // (The OS tick module's start-up line is checked here too.)
  runtime_test::run([] {
    irq_test::LogCapture log;
    // Both priorities are first set to values other than the expected ones, so the checks pass
    // only if the set-up writes them.
    NVIC_SetPriority(SVCall_IRQn, 7);
    NVIC_SetPriority(PendSV_IRQn, 3);
    vexu_hal_interrupt_init();
    EXPECT_EQ(NVIC_GetPriority(SVCall_IRQn), 0u);
    // 15 is the least urgent of the sixteen levels, so a context switch waits until other handlers
    // are done.
    EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
    const uint32_t faults = SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_MEMFAULTENA;
    EXPECT_EQ(hw_read32(SCB_SHCSR) & faults, faults);
    EXPECT_NE(log.text.find("[VexuHalInterrupt] \x1b[0mInit OK\r\n"), std::string::npos) << log.text;
    vexu_hal_os_init();
    EXPECT_NE(log.text.find("[VexuHalOs] \x1b[0mInit OK\r\n"), std::string::npos) << log.text;
    log.detach();
  });
}

TEST(HalInterrupt, RegisteredLineRunsAtTenMinusItsPriority) {
  runtime_test::run([] {
    // Lower numbers are more urgent on the NVIC. Normal lands on 10, Highest on 7 (ten minus 3)
    // and Lowest on 13 (ten plus 3), while KamiSama jumps to 4, leaving 5 and 6 unused.
    const std::pair<VexuHalInterruptPriority, uint32_t> cases[] = {
        {VexuHalInterruptPriorityLowest, 13}, {VexuHalInterruptPriorityLower, 12},
        {VexuHalInterruptPriorityLow, 11},    {VexuHalInterruptPriorityNormal, 10},
        {VexuHalInterruptPriorityHigh, 9},    {VexuHalInterruptPriorityHigher, 8},
        {VexuHalInterruptPriorityHighest, 7}, {VexuHalInterruptPriorityKamiSama, 4},
    };
    for (const auto& [priority, expected] : cases) {
      vexu_hal_interrupt_set_isr_ex(VexuHalInterruptIdQEI, priority, recording_isr, nullptr);
      EXPECT_EQ(NVIC_GetPriority(QEI_IRQn), expected) << int(priority);
      EXPECT_EQ(NVIC_GetEnableIRQ(QEI_IRQn), 1u);
      // Detaching each round is required: attaching to an occupied slot crashes, as the misuse
      // test shows.
      vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, nullptr, nullptr);
      EXPECT_EQ(NVIC_GetEnableIRQ(QEI_IRQn), 0u);
    }
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, recording_isr, nullptr);
    EXPECT_EQ(NVIC_GetPriority(QEI_IRQn), 10u) << "set_isr attaches at Normal";
  });
}

TEST(HalInterrupt, EachSlotDrivesItsOwnLine) {
  runtime_test::run([] {
    // The vectors must be in place before a line is pended, so that the request goes through the
    // firmware's own handlers to the registered one.
    sim::install_firmware_vectors();
    const std::pair<VexuHalInterruptId, unsigned> slots[] = {
        {VexuHalInterruptIdTimer0, TIMER0_IRQn}, {VexuHalInterruptIdTimer1, TIMER1_IRQn},
        {VexuHalInterruptIdTimer2, TIMER2_IRQn}, {VexuHalInterruptIdTimer3, TIMER3_IRQn},
        {VexuHalInterruptIdQEI, QEI_IRQn},
    };
    int tag = 0;
    for (const auto& [id, irq] : slots) {
      // Cleared for each slot, so one call means this slot's line and not a leftover from the
      // previous one.
      seen = {};
      vexu_hal_interrupt_set_isr(id, recording_isr, &tag);
      // The simulated interrupt is taken before this call returns, which is why the results can be
      // checked right away without waiting.
      NVIC_SetPendingIRQ(static_cast<int32_t>(irq));
      EXPECT_EQ(seen.calls, 1u) << int(id);
      // On Cortex-M the exception number is the interrupt number plus 16, so a slot wired to
      // another line would show up here.
      EXPECT_EQ(seen.ipsr, exc(irq)) << "runs in the line's own exception";
      EXPECT_EQ(seen.context, &tag);
      vexu_hal_interrupt_set_isr(id, nullptr, nullptr);
    }
  });
}

TEST(HalInterrupt, HandlerCyclesAddUpInTheTotal) {
  runtime_test::run([] {
    sim::install_firmware_vectors();
    vexu_hal_interrupt_set_isr(
        VexuHalInterruptIdTimer2, [](void*) { vexu_hal_cortex_delay_us(20); }, nullptr);
    // The total keeps growing, so only the difference counts; unsigned subtraction stays right
    // even if the counter wraps once.
    const uint32_t before = vexu_hal_interrupt_get_time_in_isr_total();
    NVIC_SetPendingIRQ(TIMER2_IRQn);
    // The first run has finished by now. Had it still been pending, the two requests would have
    // merged into one and the lower bound would fail.
    NVIC_SetPendingIRQ(TIMER2_IRQn);
    const uint32_t spent = vexu_hal_interrupt_get_time_in_isr_total() - before;
    // Two runs of 20 us at 180 cycles each make 7200 cycles; the upper bound of 27200 leaves 20000
    // for entry and exit.
    EXPECT_GE(spent, 2u * 20u * 180u) << "two handler runs of 20 us at 180 MHz";
    EXPECT_LT(spent, 2u * 20u * 180u + 20000u) << "only time spent in handlers";
  });
}

TEST(HalInterrupt, AttachDropsARequestThatWasPendingBefore) {
  runtime_test::run([] {
    sim::install_firmware_vectors();
    seen = {};
    NVIC_SetPendingIRQ(QEI_IRQn);  // while the line is disabled
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, recording_isr, nullptr);
    EXPECT_EQ(seen.calls, 0u);
    // The attach must clear the old request, not merely postpone it, or the handler would run for
    // an event from before it was registered.
    EXPECT_EQ(NVIC_GetPendingIRQ(QEI_IRQn), 0u);
    // A new request still gets through, so the attach dropped only the old one.
    NVIC_SetPendingIRQ(QEI_IRQn);
    EXPECT_EQ(seen.calls, 1u);
  });
}

TEST(HalInterrupt, DetachingAnEmptySlotOnlyDisablesTheLine) {
  runtime_test::run([] {
    // Enabled by hand while the slot is empty; nothing is pending, so no handler is entered.
    NVIC_EnableIRQ(TIMER1_IRQn);
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdTimer1, nullptr, nullptr);
    EXPECT_EQ(NVIC_GetEnableIRQ(TIMER1_IRQn), 0u);
    // The slot is still free: a handler may be attached after the detach.
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdTimer1, recording_isr, nullptr);
    EXPECT_EQ(NVIC_GetEnableIRQ(TIMER1_IRQn), 1u);
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdTimer1, nullptr, nullptr);
    vexu_hal_interrupt_set_isr(VexuHalInterruptIdTimer1, recording_isr, nullptr);
    EXPECT_EQ(NVIC_GetEnableIRQ(TIMER1_IRQn), 1u) << "detach, then attach again";
  });
}

TEST(HalInterruptDeath, MisuseCrashes) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { vexu_hal_interrupt_set_isr(VexuHalInterruptIdMax, recording_isr, nullptr); }, "[Test] vexu_check failed"},
      {[] {
         // 4 falls in the gap between Highest (3) and KamiSama (6), so being below the maximum is
         // not enough to be accepted.
         vexu_hal_interrupt_set_isr_ex(VexuHalInterruptIdTimer0, static_cast<VexuHalInterruptPriority>(4),
                                       recording_isr, nullptr);
       },
       "[Test] vexu_check failed"},
      {[] {
         // One step below Lowest, which is -3.
         vexu_hal_interrupt_set_isr_ex(VexuHalInterruptIdTimer0, static_cast<VexuHalInterruptPriority>(-4),
                                       recording_isr, nullptr);
       },
       "[Test] vexu_check failed"},
      {[] {
         vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, recording_isr, nullptr);
         // A slot takes one handler at a time; replacing it needs a detach in between, even if the
         // handler is the same.
         vexu_hal_interrupt_set_isr(VexuHalInterruptIdQEI, recording_isr, nullptr);
       },
       "[Test] vexu_check failed"},
      {[] {
         // Enabled and pended with no handler registered: the crash comes from interrupt context,
         // so the message names the line rather than the thread.
         sim::install_firmware_vectors();
         NVIC_EnableIRQ(TIMER0_IRQn);
         NVIC_SetPendingIRQ(TIMER0_IRQn);
       },
       "[ISR TIMER0] vexu_check failed"},
  };
  for (const auto& [body, message] : cases) {
    // The messages contain brackets, so they are turned into a literal pattern before matching.
    EXPECT_EXIT(runtime_test::run_here(body), ExitedWithCode(kHalt), literal_regex(message)) << message;
  }
}

TEST(HalOs, SysTickReachesTheKernelOnlyOnceTheSchedulerRuns) {
  runtime_test::Options options;
  options.before_start = [] {
    sim::install_firmware_vectors();
    // SysTick at 1 kHz as the clock set-up starts it, before the scheduler.
    hw_write32(SYSTICK_LOAD, 179999u);
    // Writing the current value clears the counter, so the first period is a full one. The reload
    // value 179999 gives 180000 cycles, which is 1 ms at 180 MHz.
    hw_write32(SYSTICK_VAL, 0);
    hw_write32(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
    // The interrupt-time total serves as evidence here: it changes if the handler ran, even though
    // no tick reaches the kernel.
    const uint32_t before = vexu_hal_interrupt_get_time_in_isr_total();
    // Five periods long, so several ticks fall into the wait.
    vexu_hal_cortex_delay_us(5000);
    EXPECT_NE(vexu_hal_interrupt_get_time_in_isr_total(), before) << "SysTick_Handler ran";
    EXPECT_EQ(kernel_ticks, 0u) << "but did not reach the kernel";
  };
  runtime_test::run(
      [] {
        // Both counters are read as baselines, since ticks may already have passed between
        // scheduler start and this point.
        const unsigned ticks_before = kernel_ticks;
        const TickType_t kernel_before = xTaskGetTickCount();
        vexu_hal_cortex_delay_us(3500);
        // 3.5 ms contains three or four tick edges depending on the phase at which it starts, so
        // the check is a minimum.
        EXPECT_GE(kernel_ticks - ticks_before, 3u);
        EXPECT_GE(xTaskGetTickCount() - kernel_before, 3u);
      },
      options);
}
