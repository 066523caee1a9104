// GPIO: pads, direction and function of HP, ULP and UULP pins, their levels,
// and the edge interrupts with their handlers.

#include "vexu_hal/vexu_hal_gpio.h"

#include "hw.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/kernel.h"

namespace {

// The two EGPIO register blocks, indexed by GpioType (HP, ULP).
constexpr uint32_t gpio_hp_ulp_peripheral[2] = {EGPIO_HP_BASE, EGPIO_ULP_BASE};

// Written after a slot's callback to acknowledge the interrupt, whichever edge raised it.
constexpr uint32_t kStatusClearAll =
    GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_RISE_EDGE_STATUS | GPIO_INTR_STATUS_FALL_EDGE_STATUS;
// UULP pin 4 has an interrupt status bit but no handler slot.
constexpr uint32_t kUulpPin4Status = 1u << 5;

// Shared by the attach functions, which fill it, and the interrupt handlers, which read it. It
// starts zeroed, and a null callback marks an unused slot. HP and ULP slots are handed out in
// order of registration, while UULP slots are indexed by pin.
GpioInterrupt gpio_interrupt;

// The HP and ULP blocks share one register layout, so the same offsets serve both and only the
// base address differs.
constexpr uint32_t pin_config_reg(uint32_t block, uint8_t pin) {
  return block + EGPIO_PIN_CONFIG(pin) + GPIO_CONFIG_REG;
}
constexpr uint32_t pin_bit_load_reg(uint32_t block, uint8_t pin) {
  return block + EGPIO_PIN_CONFIG(pin) + BIT_LOAD_REG;
}
// Here k is an interrupt slot, not a pin; the slot's control register says which pin it watches.
constexpr uint32_t intr_ctrl_reg(uint32_t block, uint32_t k) { return block + EGPIO_INTR(k) + GPIO_INTR_CTRL; }
constexpr uint32_t intr_status_reg(uint32_t block, uint32_t k) { return block + EGPIO_INTR(k) + GPIO_INTR_STATUS; }

// Speed, pull and the two low bits of a pad's configuration byte (HP pads and
// the ULP pad groups share this layout).
uint32_t pad_bits(GpioPull pull, GpioSpeed speed) {
  // The two low bits stay 0, and any speed other than High leaves the speed bit clear.
  uint32_t bits = (static_cast<uint32_t>(pull) << PAD_PULL_Pos) & PAD_PULL_Msk;
  if (speed == GpioSpeedHigh) {
    bits |= PAD_SPEED;
  }
  return bits;
}
// The fields pad_bits decides. They are cleared before its result is merged in, so no earlier pull
// or speed setting survives.
constexpr uint32_t kPadFieldMask = PAD_SPEED | PAD_PULL_Msk | PAD_LOW_BITS_Msk;

// The receiver is switched on in each mode, for outputs as well as inputs. Pad bits outside these
// fields keep their value.
void init_hp_pad(uint8_t pin, GpioPull pull, GpioSpeed speed) {
  const uint32_t reg = HP_PAD_REG(pin);
  hw_write32(reg, (hw_read32(reg) & ~kPadFieldMask) | PAD_REN | pad_bits(pull, speed));
}

// ULP pads: a receiver enable bit per pin; speed and pull are shared by the
// pin's group of four.
void init_ulp_pad(uint8_t pin, GpioPull pull, GpioSpeed speed) {
  hw_set_bits32(ULP_PAD_REN_REG, 1u << pin);
  const uint32_t reg = ULP_PAD_GROUP_REG(static_cast<uint32_t>(pin));
  const uint32_t shift = ULP_PAD_GROUP_SHIFT(static_cast<uint32_t>(pin));
  // Only this group's byte of the register changes. The pin initialised last decides speed and
  // pull for all four pins of its group.
  hw_write32(reg, (hw_read32(reg) & ~(kPadFieldMask << shift)) | (pad_bits(pull, speed) << shift));
}

// Each HP slot has an interrupt line of its own, so the slot number comes from the handler and no
// status needs to be read. The status is cleared even without a callback, so that the interrupt
// does not stay pending.
void hp_slot_irq(uint32_t k) {
  const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeHp][k];
  if (slot.callback != nullptr) {
    slot.callback(slot.context);
  }
  hw_write32(intr_status_reg(EGPIO_HP_BASE, k), kStatusClearAll);
}

}  // namespace

extern "C" {

// Sets up the pad first, then function and direction. The critical section covers the whole
// sequence because pad registers are changed by read-modify-write and ULP pins share theirs.
void vexu_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
  vexu_check(gpio != nullptr);
  VexuCriticalSection critical;
  switch (gpio->type) {
    case GpioTypeHp:
      init_hp_pad(gpio->pin, pull, speed);
      vexu_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
      break;
    case GpioTypeUlp:
      init_ulp_pad(gpio->pin, pull, speed);
      vexu_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
      break;
    case GpioTypeUulp:
      // UULP pads have no pull of their own (the board provides them).
      vexu_check(pull == GpioPullNo);
      // The speed is not passed on: for a UULP pin the argument has no effect.
      vexu_hal_gpio_init_uulp(gpio, mode, alt_fn);
      break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

void vexu_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
  vexu_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vexu_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
  vexu_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

// Selects the pin's function, then its direction, where a set direction bit means input. It takes
// no critical section itself; vexu_hal_gpio_init_ex holds one around the call.
void vexu_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
  vexu_check(gpio != nullptr);
  vexu_assert(gpio->type <= GpioTypeUlp);
  const uint32_t block = gpio_hp_ulp_peripheral[gpio->type];
  const uint32_t config = pin_config_reg(block, gpio->pin);
  hw_modify32(config, GPIO_CONFIG_MODE_Msk, static_cast<uint32_t>(alt_fn) << GPIO_CONFIG_MODE_Pos);
  switch (mode) {
    case GpioModeInput: hw_set_bits32(config, GPIO_CONFIG_DIRECTION); break;
    case GpioModeOutputPushPull: hw_clear_bits32(config, GPIO_CONFIG_DIRECTION); break;
    case GpioModeOutputOpenDrain:
      // Open drain is made from the direction bit: the pin starts released, as an input, with its
      // output level preset to 0. Switching the direction to output then pulls the line low, and
      // switching it back releases it.
      hw_set_bits32(config, GPIO_CONFIG_DIRECTION);
      hw_write32(pin_bit_load_reg(block, gpio->pin), 0);
      break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

// The new configuration is put together in a local value and written once, so the pin does not
// pass through a half-changed state.
void vexu_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
  vexu_check(gpio != nullptr);
  vexu_assert(gpio->type == GpioTypeUulp);
  const uint32_t reg = UULP_PIN_CONFIG_REG(gpio->pin);
  uint32_t value = hw_read32(reg) & ~UULP_PIN_CONFIG_FN_Msk;
  value |= UULP_PIN_CONFIG_ENABLE | (static_cast<uint32_t>(alt_fn) & UULP_PIN_CONFIG_FN_Msk);
  switch (mode) {
    case GpioModeInput: value |= UULP_PIN_CONFIG_OUTPUT_DISABLE; break;
    case GpioModeOutputPushPull: value &= ~UULP_PIN_CONFIG_OUTPUT_DISABLE; break;
    case GpioModeOutputOpenDrain:
      // The same open-drain scheme as for HP and ULP pins: output disabled, level preset to 0.
      value |= UULP_PIN_CONFIG_OUTPUT_DISABLE;
      value &= ~UULP_PIN_CONFIG_OUTPUT_VALUE;
      break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
  hw_write32(reg, value);
}

// Changes only the function field of the pin's route register; pad and direction are not touched.
void vexu_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
  vexu_check(ulp_gpio != nullptr);
  vexu_check(ulp_gpio->type == GpioTypeUlp);
  hw_modify32(ULP_GPIO_HP_ROUTE_REG(ulp_gpio->pin), ULP_GPIO_HP_ROUTE_FN_Msk, static_cast<uint32_t>(alt_fn));
}

bool vexu_hal_gpio_read(const GpioPin* gpio) {
  vexu_check(gpio != nullptr);
  switch (gpio->type) {
    case GpioTypeHp:
    // Each HP or ULP pin has a level register to itself, so the whole word is tested. UULP pins
    // share one register with a bit per pin: pin 2 is mask 0x4.
    case GpioTypeUlp: return hw_read32(pin_bit_load_reg(gpio_hp_ulp_peripheral[gpio->type], gpio->pin)) != 0;
    case GpioTypeUulp: return (hw_read32(UULP_LEVEL_REG) & (1u << gpio->pin)) != 0;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

void vexu_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
  vexu_check(gpio != nullptr);
  vexu_check(cb != nullptr);
  // Makes finding a free slot and filling it one step. Otherwise two callers could be given the
  // same slot, or a handler could see a callback without its context.
  VexuCriticalSection critical;
  switch (gpio->type) {
    case GpioTypeHp:
    case GpioTypeUlp: vexu_hal_gpio_add_int_callback_hp_ulp(gpio, cond, cb, ctx); break;
    case GpioTypeUulp: vexu_hal_gpio_add_int_callback_uulp(gpio, cond, cb, ctx); break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
}

// Returns the first slot without a callback, counting HP and ULP separately. Each registration
// takes a slot, even for a pin already attached, and with all eight of a type taken the next one
// crashes.
uint32_t vexu_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* gpio) {
  vexu_check(gpio != nullptr);
  vexu_assert(gpio->type <= GpioTypeUlp);
  for (uint32_t k = 0; k < GPIO_HP_ULP_INTERRUPT_SLOTS; ++k) {
    if (gpio_interrupt.hp_ulp[gpio->type][k].callback == nullptr) {
      return k;
    }
  }
  vexu_crash("Maximum HP/ULP interrupt count exceeded");
}

void vexu_hal_gpio_add_int_callback_hp_ulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
  vexu_check(cb != nullptr);
  const uint32_t k = vexu_hal_gpio_get_free_interrupt_index_hp_ulp(gpio);
  GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[gpio->type][k];
  // The pointer is stored, not the pin description behind it.
  slot.gpio = gpio;
  slot.callback = cb;
  slot.context = ctx;

  const uint32_t block = gpio_hp_ulp_peripheral[gpio->type];
  // Ports hold 16 pins: pin 25 gives port 25 >> 4 = 1, and the pin field below keeps only the bits
  // that fit its mask.
  uint32_t ctrl =
      ((static_cast<uint32_t>(gpio->pin) >> 4) << GPIO_INTR_CTRL_PORT_NUMBER_Pos) & GPIO_INTR_CTRL_PORT_NUMBER_Msk;
  ctrl |= (static_cast<uint32_t>(gpio->pin) << GPIO_INTR_CTRL_PIN_NUMBER_Pos) & GPIO_INTR_CTRL_PIN_NUMBER_Msk;
  switch (cond) {
    case GpioConditionRise: ctrl |= GPIO_INTR_CTRL_RISE_EDGE_ENABLE; break;
    case GpioConditionFall: ctrl |= GPIO_INTR_CTRL_FALL_EDGE_ENABLE; break;
    case GpioConditionRiseFall: ctrl |= GPIO_INTR_CTRL_RISE_EDGE_ENABLE | GPIO_INTR_CTRL_FALL_EDGE_ENABLE; break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
  // The slot is already filled when the edge detection is armed, so the first interrupt finds its
  // callback. The interrupt line in the NVIC is not enabled here.
  hw_write32(intr_ctrl_reg(block, k), ctrl);
  hw_write32(intr_status_reg(block, k), GPIO_INTR_STATUS_MASK_CLEAR);
}

void vexu_hal_gpio_add_int_callback_uulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
  vexu_check(gpio != nullptr);
  vexu_check(cb != nullptr);
  vexu_assert(gpio->type == GpioTypeUulp);
  vexu_assert(gpio->pin < GPIO_UULP_INTERRUPT_PINS);
  // A pin has exactly one slot, so attaching it again replaces the earlier callback and context.
  GpioUulpInterrupt& slot = gpio_interrupt.uulp[gpio->pin];
  slot.callback = cb;
  slot.context = ctx;

  // Rising edges use the bit of the pin number and falling edges the bit eight higher: pin 2 has
  // bits 2 and 10.
  const uint32_t rise = 1u << gpio->pin;
  const uint32_t fall = 1u << (gpio->pin + 8u);
  switch (cond) {
    case GpioConditionRise: hw_set_bits32(UULP_EDGE_SELECT_REG, rise); break;
    case GpioConditionFall: hw_set_bits32(UULP_EDGE_SELECT_REG, fall); break;
    case GpioConditionRiseFall: hw_set_bits32(UULP_EDGE_SELECT_REG, rise | fall); break;
    default: vexu_crash(VEXU_CRASH_CODE_FATAL);
  }
  // The enable register holds every UULP pin's bit: add this pin's bit so the
  // pins attached before keep interrupting.
  hw_set_bits32(UULP_INTR_ENABLE_REG, UULP_INTR_BIT(gpio->pin));
}

// Interrupts 52 to 59 serve HP slots 0 to 7, so the slot is the interrupt number minus 52.
void IRQ052_Handler(void) { hp_slot_irq(0); }
void IRQ053_Handler(void) { hp_slot_irq(1); }
void IRQ054_Handler(void) { hp_slot_irq(2); }
void IRQ055_Handler(void) { hp_slot_irq(3); }
void IRQ056_Handler(void) { hp_slot_irq(4); }
void IRQ057_Handler(void) { hp_slot_irq(5); }
void IRQ058_Handler(void) { hp_slot_irq(6); }
void IRQ059_Handler(void) { hp_slot_irq(7); }

// All eight ULP slots share one interrupt line.
void IRQ018_Handler(void) {
  // The line does not tell which slot fired, so each slot's status is read. Several slots pending
  // at once are served in one pass, lowest first.
  for (uint32_t k = 0; k < GPIO_HP_ULP_INTERRUPT_SLOTS; ++k) {
    const uint32_t status = intr_status_reg(EGPIO_ULP_BASE, k);
    if ((hw_read32(status) & GPIO_INTR_STATUS_INTERRUPT_STATUS) == 0) {
      continue;
    }
    const GpioHpUlpInterrupt& slot = gpio_interrupt.hp_ulp[GpioTypeUlp][k];
    if (slot.callback != nullptr) {
      slot.callback(slot.context);
    }
    hw_write32(status, kStatusClearAll);
  }
}

void IRQ021_Handler(void) {
  // Read once: a pin whose bit appears after this read is not served in this pass, and its bit is
  // not cleared either, since only served pins are cleared.
  const uint32_t status = hw_read32(UULP_INTR_STATUS_REG);
  for (uint32_t pin = 0; pin < GPIO_UULP_INTERRUPT_PINS; ++pin) {
    const uint32_t bit = UULP_INTR_BIT(pin);
    if ((status & bit) == 0) {
      continue;
    }
    const GpioUulpInterrupt& slot = gpio_interrupt.uulp[pin];
    if (slot.callback != nullptr) {
      slot.callback(slot.context);
    }
    hw_write32(UULP_INTR_CLEAR_REG, bit);
  }
  // Tested after the loop, so pins with a slot are served before the crash.
  if (status & kUulpPin4Status) {
    vexu_crash("Not present");
  }
}

// Nothing serves these interrupts, so one that arrives stops the system with a message instead of
// returning unhandled.
void IRQ019_Handler(void) { vexu_crash("Not implemented"); }
void IRQ050_Handler(void) { vexu_crash("Not implemented"); }
void IRQ051_Handler(void) { vexu_crash("Not implemented"); }

}  // extern "C"
