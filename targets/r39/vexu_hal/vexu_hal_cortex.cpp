// The DWT cycle counter: microsecond delays and cycle-based time-outs.

#include "vexu_hal/vexu_hal_cortex.h"

#include "FreeRTOSConfig.h"
#include "core_cm4.h"
#include "vexu/core/check.h"

namespace {

constexpr uint32_t kDemcrMonitorEnable = 1u << 16;

uint32_t cycles_per_us() {
  const uint32_t cycles = SystemCoreClock / 1000000u;
  // Below 1 MHz (never on this chip) count one cycle per microsecond rather
  // than divide by zero.
  return cycles != 0 ? cycles : 1u;
}

uint32_t cycle_counter() { return hw_read32(DWT_CYCCNT); }

// Cycles for `us` microseconds; the result must fit the 32-bit counter.
uint32_t cycles_for_us(uint32_t us) {
  const uint32_t per_us = cycles_per_us();
  vexu_check(us < 0xFFFFFFFFu / per_us);
  return us * per_us;
}

}  // namespace

extern "C" {

void vexu_hal_cortex_init_early(void) {
  hw_set_bits32(COREDEBUG_DEMCR, COREDEBUG_DEMCR_TRCENA | kDemcrMonitorEnable);
  hw_set_bits32(DWT_CTRL, DWT_CTRL_CYCCNTENA);
  hw_write32(DWT_CYCCNT, 0);
}

void vexu_hal_cortex_delay_us(uint32_t microseconds) {
  const uint32_t cycles = cycles_for_us(microseconds);
  const uint32_t start = cycle_counter();
  while (cycle_counter() - start < cycles) {
  }
}

VexuHalCortexTimer vexu_hal_cortex_timer_get(uint32_t timeout_us) {
  const uint32_t cycles = cycles_for_us(timeout_us);
  return VexuHalCortexTimer{cycle_counter(), cycles};
}

bool vexu_hal_cortex_timer_is_expired(VexuHalCortexTimer cortex_timer) {
  return cycle_counter() - cortex_timer.start >= cortex_timer.value;
}

}  // extern "C"
