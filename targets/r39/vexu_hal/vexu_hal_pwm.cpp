// The RGB light on the motor-control PWM.

#include "vexu_hal/vexu_hal_pwm.h"

#include "hw.h"
#include "mcpwm.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu_hal/vexu_hal_bus.h"
#include "vexu_hal/vexu_hal_gpio.h"
#include "vexu_hal/vexu_hal_resources.h"
#include "wiseconnect_clock.h"

namespace {

// The light's three colours share one PWM period, and each 8-bit level becomes a compare count
// within it. Init programs period and zero duty, start releases the counters and only then hands
// the pins to the PWM, and stop undoes this in reverse. Colour changes touch only the duty
// registers. At 3000 Hz the period fits its 16 bits up to a core clock of about 196.6 MHz.
constexpr uint32_t kPwmFrequencyHz = 3000;
constexpr uint32_t kChannelRed = 0;
constexpr uint32_t kChannelGreen = 2;
constexpr uint32_t kChannelBlue = 3;
constexpr uint8_t kColourChannels[] = {kChannelRed, kChannelGreen, kChannelBlue};
constexpr uint32_t kMaxChannel = 3;

// Counts of one PWM period (60,000 at 180 MHz), kept in 16 bits.
uint16_t pwm_period() { return static_cast<uint16_t>(SystemCoreClock / kPwmFrequencyHz); }

// The product needs 32 bits: at a period of 60,000, value 255 gives 15,300,000, shifted down to
// 59,765, and 128 gives 30,000. The scale follows SystemCoreClock at each call, while the period
// register is written only during channel configuration, so a clock change calls for configuring
// the channels again.
uint16_t duty_of(uint8_t value) { return static_cast<uint16_t>((static_cast<uint32_t>(value) * pwm_period()) >> 8); }

void write_duty(uint32_t channel, uint16_t duty) { hw_write32(MCPWM_BASE + PWM_DUTYCYCLE_REG_WR_VALUE(channel), duty); }

}  // namespace

extern "C" {

void vexu_hal_pwm_channel_config(uint32_t chnlNum) {
  vexu_check(chnlNum <= kMaxChannel);
  const auto channel = static_cast<uint8_t>(chnlNum);
  mcpwm_set_time_period(MCPWM, channel, pwm_period(), 0);
  mcpwm_set_output_mode(MCPWM, 0, channel);
  write_duty(channel, 0);
  mcpwm_set_base_timer_mode(MCPWM, 0, channel);
  // This register is common to all channels, so repeating the write for each channel is harmless.
  hw_set_bits32(MCPWM_BASE + PWM_TIME_PRD_COMMON_REG, PWM_TIME_PRD_USE_0TH_TIMER_ONLY);
}

void vexu_hal_pwm_init(void) {
  vexu_hal_bus_enable(VexuHalBusMCPWM_PCLK);
  mcpwm_set_output_polarity(MCPWM, 1, 1);
  for (uint8_t channel : kColourChannels) {
    vexu_hal_pwm_channel_config(channel);
  }
  for (uint8_t channel : kColourChannels) {
    mcpwm_period_control_config(MCPWM, 0, 0, channel);
  }
  for (int i = 0; i < 3; ++i) {
    hw_write32(MCPWM_BASE + PWM_DUTYCYCLE_CTRL_SET_REG, 1);
    hw_write32(MCPWM_BASE + PWM_DUTYCYCLE_CTRL_RESET_REG, 1);
  }
}

void vexu_hal_pwm_start(void) {
  for (uint8_t channel : kColourChannels) {
    // Releases the reset in which vexu_hal_pwm_stop leaves the counters.
    hw_clear_bits32(MCPWM_BASE + PWM_TIME_PRD_CTRL_REG(channel), PWM_TIME_PRD_CNTR_RST_FRM_REG);
  }
  for (uint8_t channel : kColourChannels) {
    mcpwm_start(MCPWM, channel);
  }
  vexu_hal_gpio_init_ex(&gpio_pwm_red, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_0H);
  vexu_hal_gpio_init_ex(&gpio_pwm_green, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_2H);
  vexu_hal_gpio_init_ex(&gpio_pwm_blue, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_3H);
}

void vexu_hal_pwm_stop(void) {
  // Pins leave the PWM first, so the light never shows the level at which a halted output happens
  // to rest.
  vexu_hal_gpio_init_simple(&gpio_pwm_red, GpioModeInput);
  vexu_hal_gpio_init_simple(&gpio_pwm_green, GpioModeInput);
  vexu_hal_gpio_init_simple(&gpio_pwm_blue, GpioModeInput);
  for (uint8_t channel : kColourChannels) {
    mcpwm_stop(MCPWM, channel);
  }
  for (uint8_t channel : kColourChannels) {
    mcpwm_counter_reset(MCPWM, channel);
  }
}

void vexu_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
  write_duty(kChannelRed, duty_of(red));
  write_duty(kChannelGreen, duty_of(green));
  write_duty(kChannelBlue, duty_of(blue));
}

}  // extern "C"
