// The target functions the core runtime calls: exception names, memory layout,
// cycle counter.
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "vexu_hal/vexu_hal_cortex.h"
#include "vexu_hal/vexu_hal_interrupt.h"
#include "vexu_hal/vexu_hal_memory.h"

using core_test::kHalt;
using testing::ExitedWithCode;

TEST(HalInterrupt, ExceptionNames) {
  // Numbers are exception numbers, where 16 and up are device interrupts: 18 is interrupt 2. A
  // null name marks a number without one, and the table probes such gaps next to named entries, up
  // to 255, the largest uint8_t.
  const std::pair<uint8_t, const char*> cases[] = {
      {0, nullptr},      {1, nullptr},    {2, "NMI"},    {3, "HardFault"},  {4, "MemMgmt"},      {5, "BusFault"},
      {6, "UsageFault"}, {7, nullptr},    {10, nullptr}, {11, "SVC"},       {12, "DebugMon"},    {13, nullptr},
      {14, "PendSV"},    {15, "SysTick"}, {16, nullptr}, {17, nullptr},     {18, "TIMER0"},      {21, "TIMER3"},
      {25, nullptr},     {46, nullptr},   {48, nullptr}, {49, "UDMA0"},     {54, "USART0"},      {55, "UART1"},
      {56, nullptr},     {59, nullptr},   {61, nullptr}, {65, "QEI"},       {68, "EGPIO_PIN_0"}, {75, "EGPIO_PIN_7"},
      {76, "QSPI"},      {81, nullptr},   {84, nullptr}, {85, "PLL_CLOCK"}, {89, nullptr},       {90, "TASS_P2P"},
      {91, nullptr},     {255, nullptr},
  };
  for (const auto& [number, name] : cases) {
    const char* got = vexu_hal_interrupt_get_name(number);
    if (name == nullptr) {
      // The cast prints the number; a uint8_t would be shown as a character.
      EXPECT_EQ(got, nullptr) << int(number);
    } else {
      EXPECT_STREQ(got, name) << int(number);
    }
  }
}

TEST(HalMemory, OneHeapRegionAndNoPool) {
  const VexuHalMemoryRegion* region = vexu_hal_memory_get_region(0);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->size_bytes, 156524u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region->start) % 8, 4u) << "placed as on the chip";
  // With no pool, the pool functions must still answer: a null block and sizes of zero, without a
  // crash.
  EXPECT_EQ(vexu_hal_memory_alloc(16), nullptr);
  EXPECT_EQ(vexu_hal_memory_get_free(), 0u);
  EXPECT_EQ(vexu_hal_memory_max_pool_block(), 0u);
  EXPECT_EQ(vexu_hal_memory_get_heap_track_mode(), VexuHalMemoryHeapTrackModeNone);
}

TEST(HalMemory, SecondRegionCrashes) {
  // An index past the single region halts instead of returning null, so callers cannot probe for
  // the end.
  EXPECT_EXIT(runtime_test::run_here([] { (void)vexu_hal_memory_get_region(1); }), ExitedWithCode(kHalt),
              "vexu_check failed");
}

TEST(HalCortex, InitEarlyStartsTheCycleCounter) {
  sim_test::run([] {
    vexu_hal_cortex_init_early();
    EXPECT_NE(hw_read32(COREDEBUG_DEMCR) & COREDEBUG_DEMCR_TRCENA, 0u);
    // Repeats the check with the bare bit, so a wrong TRCENA constant cannot hide behind itself.
    EXPECT_NE(hw_read32(COREDEBUG_DEMCR) & (1u << 16), 0u);
    EXPECT_NE(hw_read32(DWT_CTRL) & DWT_CTRL_CYCCNTENA, 0u);
    // 1000 cycles are under 6 us at 180 MHz, so the counter is still close to zero.
    EXPECT_LT(hw_read32(DWT_CYCCNT), 1000u);
  });
}

TEST(HalCortex, DelayAndTimerBound) {
  sim_test::run([] {
    vexu_hal_cortex_delay_us(0);
    const uint32_t start = hw_read32(DWT_CYCCNT);
    vexu_hal_cortex_delay_us(50);
    EXPECT_GE(hw_read32(DWT_CYCCNT) - start, 50u * 180u);
    // Waits must stay below 0xFFFFFFFF / 180 = 23,860,929 us at 180 MHz.
    const VexuHalCortexTimer longest = vexu_hal_cortex_timer_get(23860928);
    // The product is 4,294,967,040 and still fits in 32 bits. One microsecond more gives
    // 4,294,967,220, which would fit too, but the bound itself is excluded and crashes below.
    EXPECT_EQ(longest.value, 23860928u * 180u);
  });
  EXPECT_EXIT(runtime_test::run_here([] { (void)vexu_hal_cortex_timer_get(23860929); }), ExitedWithCode(kHalt),
              "vexu_check failed");
  EXPECT_EXIT(runtime_test::run_here([] { vexu_hal_cortex_delay_us(23860929); }), ExitedWithCode(kHalt),
              "vexu_check failed");
}

TEST(HalCortex, TimerArmedJustBeforeTheCounterWrapsExpiresOnTime) {
  sim_test::run([] {
    // Only 256 cycles remain before the wrap, so a wait of 1800 ends about 1544 cycles after it.
    // Comparing against an absolute deadline would report expiry at once, since the deadline wraps
    // to a small number.
    hw_write32(DWT_CYCCNT, 0xFFFFFF00u);
    const VexuHalCortexTimer timer = vexu_hal_cortex_timer_get(10);  // 1800 cycles
    EXPECT_FALSE(vexu_hal_cortex_timer_is_expired(timer));
    uint32_t now;
    while (!vexu_hal_cortex_timer_is_expired(timer)) {
      now = hw_read32(DWT_CYCCNT);
      // While the timer is not expired, fewer than 1800 cycles may have passed. The unsigned
      // difference holds across the wrap: 0x10 - 0xFFFFFF00 is 0x110, or 272.
      EXPECT_LT(now - timer.start, 1800u);
    }
    now = hw_read32(DWT_CYCCNT);
    EXPECT_LT(now, timer.start) << "the counter wrapped";
    EXPECT_GE(now - timer.start, 1800u);
  });
}
