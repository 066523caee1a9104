// The hardware target's two initialisation phases.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Before the scheduler starts: cycle counter, reset clock, uDMA, pads and input pins.
void vexu_hal_init_early(void);
// On the "Init" thread once the scheduler runs: clocks, RNG, serial log,
// interrupts, pin interrupts, PWM, the mbedTLS platform layer.
void vexu_hal_init(void);

VEXU_EXTERN_C_END
