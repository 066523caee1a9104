// GPIO: configuration, level reading and edge interrupts of the chip's three
// kinds of pins (HP pins of the SoC, ULP pins of the low-power domain, UULP
// pins of the always-on domain).
//
// There is no write operation: outputs are driven by peripherals (UART, PWM)
// through alternate functions. Interrupt callbacks run in interrupt context at
// priority 5, inside the kernel-masked range, so they may use the kernel's
// interrupt-safe operations.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  GpioTypeHp = 0,
  GpioTypeUlp = 1,
  GpioTypeUulp = 2,
} GpioType;

// A pin: its kind and its number within that kind. Pins are constant objects
// (the board's are in vexu_hal_resources.h).
typedef struct {
  GpioType type;
  uint8_t pin;
} GpioPin;

typedef enum {
  GpioModeInput = 0,
  GpioModeOutputPushPull = 1,
  GpioModeOutputOpenDrain = 2,
} GpioMode;

// Written as is into the pad's 2-bit pull field.
typedef enum {
  GpioPullNo = 0,
  GpioPullUp = 1,
  GpioPullDown = 2,
} GpioPull;

typedef enum {
  GpioSpeedLow = 0,
  GpioSpeedHigh = 1,
} GpioSpeed;

// The pin's function selector (0..15).
typedef enum {
  GpioAltFnUnused = 0,
  GpioAltFn1 = 1,
  GpioAltFn2USART0_CLK = 2,
  GpioAltFn2USART0_RTS = 2,
  GpioAltFn2USART0_TX = 2,
  GpioAltFn2USART0_RX = 2,
  GpioAltFn2USART0_CTS = 2,
  GpioAltFn3ULP_UART_RX = 3,
  GpioAltFn3ULP_UART_TX = 3,
  GpioAltFn3QEI_PHA = 3,
  GpioAltFn3QEI_PHB = 3,
  GpioAltFn4 = 4,
  GpioAltFn5 = 5,
  GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
  GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
  GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
  GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
  GpioAltFn6UART1_RX = 6,
  GpioAltFn7 = 7,
  GpioAltFn8 = 8,
  GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
  GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
  GpioAltFn9UART1_TX = 9,
  GpioAltFn10 = 10,
  GpioAltFn10PWM_0H = 10,
  GpioAltFn10PWM_2H = 10,
  GpioAltFn10PWM_3H = 10,
  GpioAltFn11 = 11,
  GpioAltFn12 = 12,
  GpioAltFn13 = 13,
  GpioAltFn14 = 14,
  GpioAltFn15 = 15,
} GpioAltFn;

typedef enum {
  GpioConditionRise = 0,
  GpioConditionFall = 1,
  GpioConditionRiseFall = 2,
} GpioCondition;

// Called in interrupt context with the context given when it was attached.
typedef void (*GpioExtiCallback)(void* ctx);

typedef struct {
  const GpioPin* gpio;
  GpioExtiCallback callback;  // NULL while the slot is free
  void* context;
} GpioHpUlpInterrupt;

typedef struct {
  GpioExtiCallback callback;
  void* context;
} GpioUulpInterrupt;

constexpr unsigned GPIO_HP_ULP_INTERRUPT_SLOTS = 8u;
constexpr unsigned GPIO_UULP_INTERRUPT_PINS = 4u;

typedef struct {
  GpioHpUlpInterrupt hp_ulp[2][GPIO_HP_ULP_INTERRUPT_SLOTS];  // [0] HP, [1] ULP
  GpioUulpInterrupt uulp[GPIO_UULP_INTERRUPT_PINS];           // by UULP pin number
} GpioInterrupt;

// Configures one pin (pad, direction, function) inside a critical section.
// UULP pins take no pull (GpioPullNo, else a crash).
void vexu_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// vexu_hal_gpio_init_ex with GpioAltFnUnused.
void vexu_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// vexu_hal_gpio_init with GpioPullNo and GpioSpeedLow.
void vexu_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Direction and function of an HP or ULP pin (no pad set-up).
void vexu_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn);
// Function, direction and output value of a UULP pin.
void vexu_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn);
// Routes a ULP pin's function onto its HP pad (low 3 bits of alt_fn).
void vexu_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);
// The level the pin's input logic sees.
bool vexu_hal_gpio_read(const GpioPin* gpio);

// Attaches an edge interrupt. Every call takes a new slot (eight HP and eight
// ULP slots; UULP pins 0 to 3 have one each); slots are never released.
void vexu_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);
uint32_t vexu_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* gpio);
void vexu_hal_gpio_add_int_callback_hp_ulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);
void vexu_hal_gpio_add_int_callback_uulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);

// Interrupt handlers: HP slots 0 to 7, the ULP pins, the UULP pins, and the
// pin-group interrupts, which this system does not use.
void IRQ052_Handler(void);
void IRQ053_Handler(void);
void IRQ054_Handler(void);
void IRQ055_Handler(void);
void IRQ056_Handler(void);
void IRQ057_Handler(void);
void IRQ058_Handler(void);
void IRQ059_Handler(void);
void IRQ018_Handler(void);
void IRQ021_Handler(void);
void IRQ019_Handler(void);
void IRQ050_Handler(void);
void IRQ051_Handler(void);

VEXU_EXTERN_C_END
