// The RGB light: motor-control PWM channels 0 (red), 2 (green) and 3 (blue)
// at 3 kHz on channel 0's time base. Used by the status lights thread only.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

// Period, output mode, zero duty and base timer mode of one channel (0..3),
// all channels on channel 0's time base.
void vexu_hal_pwm_channel_config(uint32_t chnlNum);
// Opens the PWM clock and sets up the three colour channels; the light stays
// dark until vexu_hal_pwm_start.
void vexu_hal_pwm_init(void);
// Runs the three channels and routes them to the light's pins.
void vexu_hal_pwm_start(void);
// Returns the pins to plain inputs, stops the channels and holds their
// counters in reset.
void vexu_hal_pwm_stop(void);
// Duty of each colour in 256ths of the period: 0 is off, 255 is 255/256.
void vexu_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

VEXU_EXTERN_C_END
