// The core's cycle counter: microsecond delays and cycle-based time-outs.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// A time-out on the cycle counter.
typedef struct {
  uint32_t start;  // counter value when armed
  uint32_t value;  // length in cycles
} VexuHalCortexTimer;

// Enables tracing and the debug monitor, starts the cycle counter from 0.
void vexu_hal_cortex_init_early(void);
// Spins until `microseconds` have passed on the cycle counter. Crashes when
// the wait does not fit the 32-bit counter.
void vexu_hal_cortex_delay_us(uint32_t microseconds);
// Arms a time-out of `timeout_us`; the same bound as the delay.
VexuHalCortexTimer vexu_hal_cortex_timer_get(uint32_t timeout_us);
bool vexu_hal_cortex_timer_is_expired(VexuHalCortexTimer cortex_timer);

VEXU_EXTERN_C_END
