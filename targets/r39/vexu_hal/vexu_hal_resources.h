// The board's pin assignment: every named pin, the table of input pins (three
// buttons and the five-position mode switch), their pad set-up and the
// priorities of the pin interrupts.
#pragma once

#include "vexu/core/base.h"
#include "vexu_hal/vexu_hal_gpio.h"

VEXU_EXTERN_C_BEGIN

// Buttons and the mode switch (all active low: pressed or selected reads 0).
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_sw_wendo;
extern const GpioPin gpio_sw_settings;
// The rotary encoder: its phases on the ULP pins and routed to the QEI.
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
// The RGB light.
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
// USART0: the intercom link to the main processor.
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
// UART1.
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
// ULP UART: the serial log.
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;

typedef enum {
  InputDeviceButton = 0,
  InputDeviceSwitch = 1,
  InputDeviceEncoder = 2,
  InputDeviceMAX = 3,
} InputDevice;

typedef enum {
  InputButtonOk = 0,
  InputButtonBack = 1,
  InputButtonStart = 2,
  InputButtonMAX = 3,
} InputButton;

typedef enum {
  InputSwitchPositionWendo = 0,
  InputSwitchPositionStatus = 1,
  InputSwitchPositionOff = 2,
  InputSwitchPositionApps = 3,
  InputSwitchPositionSettings = 4,
  InputSwitchPositionMAX = 5,
} InputSwitchPosition;

// One input pin: the pin, its name, the edges that interrupt, and which
// button or switch position it is.
typedef struct {
  const GpioPin* gpio;
  const char* name;
  GpioCondition cond;
  InputDevice device;
  union {
    InputButton button;       // device Button
    InputSwitchPosition pos;  // device Switch
  };
} InputPin;

constexpr unsigned INPUT_PINS_COUNT = 8u;
// The three buttons, then the five switch positions.
extern const InputPin input_pins[INPUT_PINS_COUNT];

// Opens the GPIO clocks, sets up the pads and configures the input pins as
// inputs. Early start-up.
void vexu_hal_resources_init_early(void);
// Configures the eight input pins in `mode`: HP and ULP pins with the internal
// pull-up, UULP pins without (the board has them), low speed.
void vexu_hal_resources_init_input_pins(GpioMode mode);
// Priority 5 and enable for the pin interrupts (HP slots 52 to 59, ULP 18,
// UULP 21).
void vexu_hal_resources_init(void);

VEXU_EXTERN_C_END
