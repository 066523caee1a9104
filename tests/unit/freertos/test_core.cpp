// The simulated core seen through its registers: NVIC, SCB, SysTick, DWT.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "test_support.h"
#include "timers.h"

namespace {
kt::Trace* g_isr_trace;
void isr_a() { g_isr_trace->add("a"); }
void isr_b() { g_isr_trace->add("b"); }
void isr_nesting() {
  g_isr_trace->add("low start " + std::to_string(__get_IPSR()));
  NVIC_SetPendingIRQ(21);  // more urgent: preempts this handler
  g_isr_trace->add("low end");
}
void isr_urgent() { g_isr_trace->add("urgent " + std::to_string(__get_IPSR())); }
}  // namespace

TEST(Core, PendingInterruptsRunMostUrgentFirstAndNest) {
  sim_test::run([] {
    kt::Trace trace;
    g_isr_trace = &trace;
    kt::install_irq(1, isr_a, 20);
    kt::install_irq(2, isr_b, 8);
    __disable_irq();
    NVIC_SetPendingIRQ(1);
    NVIC_SetPendingIRQ(2);
    EXPECT_EQ(NVIC_GetPendingIRQ(1), 1u);
    // Every bank reads back as the architecture says: the enable bits through
    // ISER and ICER, the pending bits through ISPR and ICPR; line 95 sits in
    // the last word, and the word after it reads as zero.
    NVIC_SetPendingIRQ(95);
    for (uint32_t pending_bank : {NVIC_ISPR(0), NVIC_ICPR(0)}) {
      EXPECT_EQ(hw_read32(pending_bank), 0x6u) << std::hex << pending_bank;
      EXPECT_EQ(hw_read32(pending_bank + 8), 1u << 31) << std::hex << pending_bank;
      EXPECT_EQ(hw_read32(pending_bank + 12), 0u) << std::hex << pending_bank;
    }
    for (uint32_t enable_bank : {NVIC_ISER(0), NVIC_ICER(0)}) EXPECT_EQ(hw_read32(enable_bank), 0x6u);
    NVIC_ClearPendingIRQ(95);
    EXPECT_EQ(hw_read32(NVIC_ICPR(2)), 0u);
    __enable_irq();
    EXPECT_EQ(trace.events, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(NVIC_GetPendingIRQ(1), 0u);

    trace.events.clear();
    kt::install_irq(20, isr_nesting, 30);
    kt::install_irq(21, isr_urgent, 6);
    NVIC_SetPendingIRQ(20);
    EXPECT_EQ(trace.events, (std::vector<std::string>{"low start 36", "urgent 37", "low end"}));
    EXPECT_EQ(__get_IPSR(), 0u);
    EXPECT_EQ(NVIC_GetPriority(21), 6u);

    // A disabled line stays pending until it is enabled.
    trace.events.clear();
    NVIC_DisableIRQ(1);
    NVIC_SetPendingIRQ(1);
    EXPECT_TRUE(trace.events.empty());
    NVIC_EnableIRQ(1);
    EXPECT_EQ(trace.events, (std::vector<std::string>{"a"}));
  });
}

TEST(Core, SysTickAndCycleCounterFollowTheCoreClock) {
  sim_test::run([] {
    // The kernel programmed SysTick for 1 kHz at 180 MHz.
    EXPECT_EQ(hw_read32(SYSTICK_LOAD), 179999u);
    EXPECT_EQ(hw_read32(SYSTICK_CTRL) & 7u, 7u);
    EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
    EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
    uint32_t c0 = hw_read32(DWT_CYCCNT);
    vTaskDelay(10);
    uint32_t c1 = hw_read32(DWT_CYCCNT);
    // 10 ms at 180 MHz, give or take the cost of the calls in between.
    EXPECT_NEAR(static_cast<double>(c1 - c0), 1800000.0, 20000.0);
    // Spinning on the counter moves virtual time: a 1 ms spin sees a tick.
    TickType_t t0 = xTaskGetTickCount();
    uint32_t start = hw_read32(DWT_CYCCNT);
    while (hw_read32(DWT_CYCCNT) - start < 360000u) {
    }
    EXPECT_GE(xTaskGetTickCount() - t0, 1u);
  });
}

TEST(Core, PendSvRequestAndDebuggerState) {
  sim_test::run([] {
    EXPECT_EQ(hw_read32(COREDEBUG_DHCSR) & COREDEBUG_DHCSR_C_DEBUGEN, 0u);  // not traced
    hw_write32(SCB_CFSR, 0);
    EXPECT_EQ(hw_read32(SCB_ICSR) & SCB_ICSR_PENDSVSET, 0u);
    EXPECT_EQ(hw_dma_addr(reinterpret_cast<void*>(0x20001000u)), 0x20001000u);
  });
}

TEST(Core, CycleCounterRunsOnlyOnceEnabled) {
  sim_test::Options options;
  options.start_cycle_counter = false;
  sim_test::run(
      [] {
        uint32_t c0 = hw_read32(DWT_CYCCNT);
        vTaskDelay(2);
        EXPECT_EQ(hw_read32(DWT_CYCCNT), c0);
        hw_write32(COREDEBUG_DEMCR, COREDEBUG_DEMCR_TRCENA);
        hw_write32(DWT_CTRL, DWT_CTRL_CYCCNTENA);
        hw_write32(DWT_CYCCNT, 0xFFFFFF00u);  // near the wrap
        vTaskDelay(1);
        EXPECT_LT(hw_read32(DWT_CYCCNT), 0x00100000u);  // wrapped at 2^32
      },
      options);
}

TEST(CoreDeath, UnmappedRegisterIsASimulationError) {
  EXPECT_EXIT(sim_test::run_here([] { hw_read32(0x47000000u); }), testing::ExitedWithCode(70),
              "read of unmapped address 0x47000000");
}

TEST(CoreDeath, WaitForInterruptWithInterruptsDisabledHalts) {
  EXPECT_EXIT(sim_test::run_here([] {
                fprintf(stderr, "halting\n");
                __disable_irq();
                __WFI();
                fprintf(stderr, "not reached\n");
              }),
              testing::ExitedWithCode(sim_test::kHaltExitCode), "halting\n$");
}

TEST(Core, RealTimeModeTicksFromTheHostClock) {
  sim_test::Options options;
  options.real_time = true;
  sim_test::run(
      [] {
        TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(15);
        // Wall time goes on while the host is busy: at least the delay passed.
        EXPECT_GE(xTaskGetTickCount() - t0, 15u);
        EXPECT_GE(sim::now_ns(), 15000000u);
      },
      options);
}

namespace {
std::atomic<bool> g_woken{false};
void isr_woken() { g_woken = true; }
constexpr std::chrono::nanoseconds kLate{20'000'000};
// A host thread that, once the CPU waits, is late by kLate and then acts.
void once_idle_and_late(std::function<void()> act) {
  std::thread([act] {
    while (!sim::cpu_idle()) std::this_thread::yield();
    std::this_thread::sleep_for(kLate);
    act();
  }).detach();
}
}  // namespace

// A wait in WFI ends at the moment the chip would have seen the waking
// interrupt: a timed event's due time however late the host ran it, or the
// moment a model names; the host's delay after that is the host's (what a
// line model may give back). Each case makes the host late on purpose (a
// sleep of 20 ms): the sleep is what is measured, not a wait for an event, and
// a slower host only makes it longer, so the bounds hold on any host.
TEST(Core, TheChipWaitsOnlyUntilItWouldHaveSeenTheInterrupt) {
  sim_test::Options options;
  options.real_time = true;
  sim_test::run(
      [] {
        constexpr unsigned kIrq = 3;
        kt::install_irq(kIrq, isr_woken, 8);
        // No tick meanwhile: only the case's interrupt ends the wait.
        const uint32_t systick = hw_read32(SYSTICK_CTRL);
        hw_write32(SYSTICK_CTRL, systick & ~3u);
        struct Case {
          const char* name;
          std::function<void(uint64_t mark)> wake;  // runs on a host thread or as an event
          bool chip_waits_for_the_host;
        };
        const std::vector<Case> cases = {
            {"a timed event fired late",
             [](uint64_t mark) {
               sim::schedule_event(mark + 1'000'000, [] {
                 std::this_thread::sleep_for(kLate);
                 sim::pend(CORE_EXC_IRQ0 + kIrq);
               });
             },
             false},
            {"a model that names an earlier moment",
             [](uint64_t mark) { once_idle_and_late([mark] { sim::pend_at(CORE_EXC_IRQ0 + kIrq, mark); }); }, false},
            {"a plain pend from the outside world",
             [](uint64_t) { once_idle_and_late([] { sim::pend(CORE_EXC_IRQ0 + kIrq); }); }, true},
        };
        for (const Case& c : cases) {
          const auto wall_before = std::chrono::steady_clock::now();
          const sim::LagMark before = sim::lag_mark();
          g_woken = false;
          c.wake(before.at_ns);
          while (!g_woken) __WFI();
          const auto wall = std::chrono::steady_clock::now() - wall_before;
          const uint64_t chip = sim::now_ns() - before.at_ns;
          const uint64_t host = sim::host_lost_ns(before.at_ns, before, false);
          const uint64_t late = static_cast<uint64_t>(kLate.count());
          EXPECT_GE(wall, kLate) << c.name;
          if (c.chip_waits_for_the_host) {
            EXPECT_GE(chip, late) << c.name;
          } else {
            // At most the millisecond to the event's due time, and a few
            // preemption points.
            EXPECT_LT(chip, 2'000'000u) << c.name;
            EXPECT_GE(host, late - 2'000'000) << c.name;
          }
        }
        hw_write32(SYSTICK_CTRL, systick);
      },
      options);
}

namespace {
std::atomic<bool> g_expired{false};
void on_watchdog(TimerHandle_t) { g_expired = true; }
}  // namespace

// A host that stops the CPU's holder (starved, stopped in a debugger) for 2 s
// of wall time lets no 900 ms timer run out, whether the holder was running
// firmware code or waiting in WFI: the chip saw none of that time.
TEST(Core, AHostThatHoldsTheCpuOffLetsNoTimerRunOut) {
  sim_test::Options options;
  options.real_time = true;
  sim_test::run(
      [] {
        struct Case {
          const char* name;
          bool idle;  // held off while waiting in WFI, else while running firmware code
        };
        for (const Case c : {Case{"running", false}, Case{"waiting", true}}) {
          SCOPED_TRACE(c.name);
          StaticTimer_t buffer;
          TimerHandle_t watchdog =
              xTimerCreateStatic("watchdog", pdMS_TO_TICKS(900), pdFALSE, nullptr, on_watchdog, &buffer);
          g_expired = false;
          std::atomic<bool> holding{false}, held{false};
          const uint64_t start = sim::now_ns();
          ASSERT_EQ(xTimerStart(watchdog, 0), pdPASS);
          std::thread host([&] {
            holding = true;
            if (c.idle) {
              while (!sim::cpu_idle()) std::this_thread::yield();
            }
            sim::hold_core_off(2'000'000'000);
            held = true;
          });
          // The firmware's clock does not move while the host thread starts.
          while (!holding) std::this_thread::yield();
          while (!held) {
            if (c.idle) {
              vTaskDelay(1);
            } else {
              (void)hw_read32(DWT_CYCCNT);
            }
          }
          host.join();
          EXPECT_FALSE(g_expired);
          EXPECT_TRUE(xTimerIsTimerActive(watchdog));
          EXPECT_LT(sim::now_ns() - start, 900'000'000u);
          xTimerStop(watchdog, 0);
          vTaskDelay(2);
        }
        // The timer does run out in the chip's time.
        StaticTimer_t buffer;
        TimerHandle_t quick = xTimerCreateStatic("quick", 5, pdFALSE, nullptr, on_watchdog, &buffer);
        g_expired = false;
        xTimerStart(quick, 0);
        vTaskDelay(10);
        EXPECT_TRUE(g_expired);
      },
      options);
}

// While the CPU idles, the tick keeps the wall clock's rate and never runs
// ahead of it. Only a host that is late by more than the catch-up for a tick
// slows it down, so the lower bound is generous.
TEST(Core, WhileTheCpuIdlesTheTickKeepsTheWallClocksRate) {
  sim_test::Options options;
  options.real_time = true;
  sim_test::run(
      [] {
        const auto wall_before = std::chrono::steady_clock::now();
        const TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(pdMS_TO_TICKS(500));
        const double ticks = xTaskGetTickCount() - t0;
        const double wall_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_before).count();
        // What the host's overhead before the window cost is caught up in it.
        EXPECT_LE(ticks, wall_ms + sim::kCatchUpNs / 1e6 + 2);
        EXPECT_GE(ticks, 0.75 * wall_ms) << ticks << " ticks in " << wall_ms << " ms";
      },
      options);
}

TEST(CoreDeath, StayHaltedKeepsTheProcessWithTheCoreStopped) {
  sim_test::Options options;
  options.stay_halted = true;
  EXPECT_EXIT(sim_test::run_here(
                  [] {
                    std::thread([] {
                      while (!sim::halted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      fprintf(stderr, "observed halt\n");
                      _exit(42);
                    }).detach();
                    __disable_irq();
                    for (;;) __WFI();
                  },
                  options),
              testing::ExitedWithCode(42), "observed halt");
}
