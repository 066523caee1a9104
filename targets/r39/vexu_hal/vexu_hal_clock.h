// Clock tree of the application core.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Reads the core clock the core runs at after reset into SystemCoreClock.
void vexu_hal_clock_init_early(void);
// Runs the core at 180 MHz from the SoC PLL, SysTick at 1 kHz, the interface
// PLL at 160 MHz feeding the flash clock, and the 32 kHz crystal oscillator.
// Crashes when a clock cannot be set. Called once.
void vexu_hal_clock_init(void);

VEXU_EXTERN_C_END
