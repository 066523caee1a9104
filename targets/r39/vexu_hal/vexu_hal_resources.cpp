// The board's pins, the input pin table and the pin interrupt set-up.

#include "vexu_hal/vexu_hal_resources.h"

#include "core_cm4.h"
#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_bus.h"

extern "C" {

// Names each board pin once as a port type and number, and builds the input table from pointers to
// those constants. Bring-up has two stages: the early one opens the GPIO clocks, writes the pad
// set-up and makes the inputs readable, and the later one enables the pin interrupt lines in the
// NVIC. Both the table and the drivers refer to the same pin objects, so rewiring a pin means
// changing its constant here.
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_sw_wendo = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};

const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
// Each encoder phase uses a pair of pins, and the encoder driver configures both. The Hp number is
// the Ulp number plus 64: 9 gives 73 and 10 gives 74. The uart1 pairs below follow the same
// pattern, 8 with 72 and 11 with 75.
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};

const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};

const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};

const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};

const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};

// Buttons trigger on both edges, so press and release are each seen; a switch position triggers
// only on the falling edge. The device kind tells which union member is valid, button or pos.
// INPUT_PINS_COUNT must equal the number of rows, since a surplus row would be zero-filled and its
// null gpio dereferenced during pin set-up.
const InputPin input_pins[INPUT_PINS_COUNT] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonStart}},
    {&gpio_sw_wendo, "Switch Wendo", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionWendo}},
    {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionSettings}},
};

}  // extern "C"

namespace {

constexpr uint32_t kPadSetupA = 0x003FFDFEu;
constexpr uint32_t kPadSetupB = 0x00000FCEu;
// Pin interrupts run inside the kernel-masked range, just below its top.
constexpr uint32_t kPinInterruptPriority = 5;

void enable_pin_interrupt(int32_t irqn) {
  // The priority comes before the enable: a line still at its reset priority of 0 would run above
  // the kernel's mask and could break into a critical section.
  NVIC_SetPriority(irqn, kPinInterruptPriority);
  NVIC_EnableIRQ(irqn);
}

}  // namespace

extern "C" {

void vexu_hal_resources_init_early(void) {
  // The GPIO blocks need their clocks before the pins can be configured.
  vexu_hal_bus_enable(VexuHalBusEGPIO_CLK);
  vexu_hal_bus_enable(VexuHalBusUlpEGPIO_CLK_EN);
  hw_write32(PAD_SETUP_REG_A_ADDR, kPadSetupA);
  hw_write32(PAD_SETUP_REG_B_ADDR, kPadSetupB);
  vexu_hal_resources_init_input_pins(GpioModeInput);
}

void vexu_hal_resources_init_input_pins(GpioMode mode) {
  for (const InputPin& row : input_pins) {
    // Ok, Start/Pause, Back and Switch Off are Uulp pins and get no internal pull; the other four
    // inputs are pulled up.
    const GpioPull pull = row.gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
    vexu_hal_gpio_init(row.gpio, mode, pull, GpioSpeedLow);
  }
}

void vexu_hal_resources_init(void) {
  // Counts through the lines inclusively, relying on their IRQ numbers being consecutive.
  for (int32_t irqn = EGPIO_PIN_0_IRQn; irqn <= EGPIO_PIN_7_IRQn; ++irqn) {
    enable_pin_interrupt(irqn);
  }
  enable_pin_interrupt(ULP_EGPIO_PIN_IRQn);
  enable_pin_interrupt(NPSS_TO_MCU_GPIO_INTR_IRQn);
  VEXU_LOG_I("VexuHalResources", "Init OK");
}

}  // extern "C"
