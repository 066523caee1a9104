// GPIO: the HP and ULP EGPIO blocks, their pads and the UULP pins.
//
// A pin's level is what the chip's input logic sees: a level driven from
// outside the chip (the board), the link's CTS line on HP 56, the pin's own
// output, USART0's RTS on HP 53 in alternate function 2; else its pull (none
// reads 0). HP and ULP inputs read 0 while the pad's receiver is off. UULP
// pins have pull-ups on the board and read 1 unless driven.
//
// After every change anywhere in the SoC the levels are compared with the
// previous ones: an edge (or a level) that an interrupt slot watches sets the
// slot's status and raises its line: HP slot k on EGPIO_PIN_k, every ULP slot
// on ULP_EGPIO_PIN, UULP pins on NPSS_TO_MCU_GPIO_INTR.
#include "gpio.h"
#include "m4clk.h"
#include "soc_internal.h"
#include "uart.h"
#include "wire.h"

namespace sim::soc {

namespace {
constexpr unsigned kCtsPin = 56;
constexpr unsigned kRtsPin = 53;
constexpr unsigned kUsart0AltFn = 2;
}  // namespace

// ---------------------------------------------------------------------------
// Egpio

Egpio::Egpio(Soc& soc, Gpio& gpio, bool ulp)
    : ModelledBlock(soc, ulp ? EGPIO_ULP_BASE : EGPIO_HP_BASE, 0x2000, ulp ? "ULP EGPIO" : "HP EGPIO"),
      gpio_(gpio),
      ulp_(ulp) {
  masked_.fill(true);
}

bool Egpio::gate_open() const {
  if (ulp_) return soc_.ulpclk->value(ULPCLK_GATE_REG) & ULPCLK_GATE_EGPIO_CLK_EN;
  return soc_.m4clk->gate3(M4CLK_GATE3_EGPIO_CLK);
}

uint32_t Egpio::read_reg(uint32_t offset) {
  if (offset < EGPIO_PIN_CONFIG(EGPIO_PIN_COUNT)) {
    unsigned pin = offset / 16;
    switch (offset % 16) {
      case GPIO_CONFIG_REG: return config_[pin];
      case BIT_LOAD_REG: return gpio_.level(ulp_ ? PinDomain::Ulp : PinDomain::Hp, pin) ? 1u : 0u;
      case WORD_LOAD_REG: return gpio_.level(ulp_ ? PinDomain::Ulp : PinDomain::Hp, pin) ? 0xFFFFu : 0u;
      default: return other(offset);
    }
  }
  if (offset >= EGPIO_INTR(0) && offset < EGPIO_INTR(EGPIO_INTR_COUNT)) {
    unsigned k = (offset - EGPIO_INTR(0)) / 8;
    return (offset % 8) == GPIO_INTR_CTRL ? ctrl_[k] : status_[k];
  }
  return other(offset);
}

uint32_t Egpio::peek_reg(uint32_t offset) {
  if (offset < EGPIO_PIN_CONFIG(EGPIO_PIN_COUNT) && (offset % 16) == BIT_LOAD_REG) return out_[offset / 16];
  return read_reg(offset);
}

void Egpio::write_reg(uint32_t offset, uint32_t value) {
  ++soc_.pin_writes;
  if (offset < EGPIO_PIN_CONFIG(EGPIO_PIN_COUNT)) {
    unsigned pin = offset / 16;
    switch (offset % 16) {
      case GPIO_CONFIG_REG: config_[pin] = value; return;
      case BIT_LOAD_REG: out_[pin] = value & 1u; return;
      case WORD_LOAD_REG: out_[pin] = value != 0; return;
      default: other(offset) = value; return;
    }
  }
  if (offset >= EGPIO_INTR(0) && offset < EGPIO_INTR(EGPIO_INTR_COUNT)) {
    unsigned k = (offset - EGPIO_INTR(0)) / 8;
    if ((offset % 8) == GPIO_INTR_CTRL) {
      ctrl_[k] = value;
      return;
    }
    status_[k] &= ~(value & (GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_RISE_EDGE_STATUS |
                             GPIO_INTR_STATUS_FALL_EDGE_STATUS));
    if (value & GPIO_INTR_STATUS_MASK_SET) masked_[k] = true;
    if (value & GPIO_INTR_STATUS_MASK_CLEAR) {
      masked_[k] = false;
      if (status_[k] & GPIO_INTR_STATUS_INTERRUPT_STATUS) raise(k);
    }
    return;
  }
  other(offset) = value;
}

void Egpio::raise(unsigned slot) { raise_irq(ulp_ ? unsigned(ULP_EGPIO_PIN_IRQn) : unsigned(EGPIO_PIN_0_IRQn) + slot); }

void Egpio::detect(const bool* before, const bool* now, unsigned pins) {
  for (unsigned k = 0; k < EGPIO_INTR_COUNT; ++k) {
    uint32_t c = ctrl_[k];
    unsigned pin = ((c & GPIO_INTR_CTRL_PORT_NUMBER_Msk) >> GPIO_INTR_CTRL_PORT_NUMBER_Pos) * 16 +
                   ((c & GPIO_INTR_CTRL_PIN_NUMBER_Msk) >> GPIO_INTR_CTRL_PIN_NUMBER_Pos);
    if (pin >= pins) continue;
    uint32_t set = 0;
    if ((c & GPIO_INTR_CTRL_RISE_EDGE_ENABLE) && !before[pin] && now[pin]) {
      set |= GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_RISE_EDGE_STATUS;
    }
    if ((c & GPIO_INTR_CTRL_FALL_EDGE_ENABLE) && before[pin] && !now[pin]) {
      set |= GPIO_INTR_STATUS_INTERRUPT_STATUS | GPIO_INTR_STATUS_FALL_EDGE_STATUS;
    }
    if (((c & GPIO_INTR_CTRL_LEVEL_HIGH_ENABLE) && now[pin]) || ((c & GPIO_INTR_CTRL_LEVEL_LOW_ENABLE) && !now[pin])) {
      set |= GPIO_INTR_STATUS_INTERRUPT_STATUS;
    }
    if (set == 0) continue;
    bool was = status_[k] & GPIO_INTR_STATUS_INTERRUPT_STATUS;
    status_[k] |= set;
    if (!was && !masked_[k]) raise(k);
  }
}

// ---------------------------------------------------------------------------
// UULP interrupt and level registers

UulpRegs::UulpRegs(Soc& soc, Gpio& gpio) : ModelledBlock(soc, 0x12080000u, 0x1000, "UULP GPIO"), gpio_(gpio) {}

uint32_t UulpRegs::read_reg(uint32_t offset) {
  switch (offset + base) {
    case UULP_INTR_ENABLE_REG: return enable_;
    case UULP_INTR_CLEAR_REG: return 0;
    case UULP_INTR_STATUS_REG: return status_;
    case UULP_EDGE_SELECT_REG: return edge_;
    case UULP_LEVEL_REG: {
      uint32_t v = 0;
      for (unsigned pin = 0; pin < kUulpPins; ++pin) {
        if (gpio_.level(PinDomain::Uulp, pin)) v |= 1u << pin;
      }
      return v;
    }
    default: return other(offset);
  }
}

uint32_t UulpRegs::peek_reg(uint32_t offset) { return read_reg(offset); }

void UulpRegs::write_reg(uint32_t offset, uint32_t value) {
  ++soc_.pin_writes;
  switch (offset + base) {
    case UULP_INTR_ENABLE_REG: {
      uint32_t newly = value & ~enable_;
      enable_ = value;  // a plain register: a write replaces every enable bit
      if (status_ & newly) raise_irq(NPSS_TO_MCU_GPIO_INTR_IRQn);
      return;
    }
    case UULP_INTR_CLEAR_REG: status_ &= ~value; return;
    case UULP_INTR_STATUS_REG:
    case UULP_LEVEL_REG: return;  // read-only
    case UULP_EDGE_SELECT_REG: edge_ = value; return;
    default: other(offset) = value; return;
  }
}

void UulpRegs::latch(uint32_t bits) {
  uint32_t newly = bits & ~status_;
  status_ |= bits;
  if (newly & enable_) raise_irq(NPSS_TO_MCU_GPIO_INTR_IRQn);
}

void UulpRegs::detect(const bool* before, const bool* now) {
  uint32_t bits = 0;
  for (unsigned pin = 0; pin < kUulpPins; ++pin) {
    if ((edge_ & (1u << pin)) && !before[pin] && now[pin]) bits |= UULP_INTR_BIT(pin);
    if ((edge_ & (1u << (pin + 8))) && before[pin] && !now[pin]) bits |= UULP_INTR_BIT(pin);
  }
  if (bits) latch(bits);
}

// ---------------------------------------------------------------------------
// Gpio

Gpio::Gpio(Soc& soc) : soc_(soc) {}

bool Gpio::pad_level(bool receiver, unsigned pull) const {
  if (!receiver) return false;
  return pull == PAD_PULL_UP;
}

unsigned Gpio::mode(PinDomain domain, unsigned pin) const {
  if (domain == PinDomain::Uulp) return uulp_page->value(UULP_PIN_CONFIG_REG(pin) & 0xFFFu) & UULP_PIN_CONFIG_FN_Msk;
  const Egpio* e = domain == PinDomain::Hp ? hp : ulp;
  return (e->config(pin) & GPIO_CONFIG_MODE_Msk) >> GPIO_CONFIG_MODE_Pos;
}

bool Gpio::level(PinDomain domain, unsigned pin) const {
  switch (domain) {
    case PinDomain::Uulp: {
      if (pin >= kUulpPins) return true;
      if (ext_uulp_[pin]) return *ext_uulp_[pin];
      uint32_t cfg = uulp_page->value(UULP_PIN_CONFIG_REG(pin) & 0xFFFu);
      if ((cfg & UULP_PIN_CONFIG_ENABLE) && !(cfg & UULP_PIN_CONFIG_OUTPUT_DISABLE)) {
        return cfg & UULP_PIN_CONFIG_OUTPUT_VALUE;
      }
      return true;  // the board's pull-up
    }
    case PinDomain::Hp: {
      if (pin >= kHpPins) return false;
      uint32_t cfg = hp->config(pin);
      unsigned fn = (cfg & GPIO_CONFIG_MODE_Msk) >> GPIO_CONFIG_MODE_Pos;
      bool input = cfg & GPIO_CONFIG_DIRECTION;
      if (fn == 0 && !input) return hp->out(pin);
      if (pin == kRtsPin && fn == kUsart0AltFn) return !soc_.uarts[0]->rts_asserted();
      uint32_t pad = hp_pads->value(HP_PAD_REG(pin) & 0xFFFu);
      if (!(pad & PAD_REN)) return false;
      if (ext_hp_[pin]) return *ext_hp_[pin];
      if (pin == kCtsPin) return soc_.wire->cts_level();
      return pad_level(true, (pad & PAD_PULL_Msk) >> PAD_PULL_Pos);
    }
    case PinDomain::Ulp: {
      if (pin >= kUlpPins) return false;
      uint32_t cfg = ulp->config(pin);
      unsigned fn = (cfg & GPIO_CONFIG_MODE_Msk) >> GPIO_CONFIG_MODE_Pos;
      if (fn == 0 && !(cfg & GPIO_CONFIG_DIRECTION)) return ulp->out(pin);
      bool ren = ulp_pads->value(ULP_PAD_REN_REG & 0xFFFu) & (1u << pin);
      if (!ren) return false;
      if (ext_ulp_[pin]) return *ext_ulp_[pin];
      uint32_t group = ulp_pads->value(ULP_PAD_GROUP_REG(pin) & 0xFFFu) >> ULP_PAD_GROUP_SHIFT(pin);
      return pad_level(true, (group & PAD_PULL_Msk) >> PAD_PULL_Pos);
    }
  }
  return false;
}

void Gpio::drive(PinDomain domain, unsigned pin, std::optional<bool> value) {
  ++soc_.pin_writes;
  switch (domain) {
    case PinDomain::Hp:
      if (pin >= kHpPins) fatal("no HP pin %u", pin);
      ext_hp_[pin] = value;
      return;
    case PinDomain::Ulp:
      if (pin >= kUlpPins) fatal("no ULP pin %u", pin);
      ext_ulp_[pin] = value;
      return;
    case PinDomain::Uulp:
      if (pin >= kUulpPins) fatal("no UULP pin %u", pin);
      ext_uulp_[pin] = value;
      return;
  }
}

void Gpio::refresh() {
  // Levels follow the GPIO registers, the pads, the board's drives and two
  // lines of the link; with none of them changed, neither edge nor level
  // detection has anything new to see.
  const bool rts = soc_.uarts[0]->rts_asserted();
  const bool cts = soc_.wire->cts_level();
  if (primed_ && refreshed_at_ == soc_.pin_writes && rts == last_rts_ && cts == last_cts_) return;
  refreshed_at_ = soc_.pin_writes;
  last_rts_ = rts;
  last_cts_ = cts;
  std::array<bool, kHpPins> hp_now;
  std::array<bool, kUlpPins> ulp_now;
  std::array<bool, kUulpPins> uulp_now;
  for (unsigned p = 0; p < kHpPins; ++p) hp_now[p] = level(PinDomain::Hp, p);
  for (unsigned p = 0; p < kUlpPins; ++p) ulp_now[p] = level(PinDomain::Ulp, p);
  for (unsigned p = 0; p < kUulpPins; ++p) uulp_now[p] = level(PinDomain::Uulp, p);
  if (!primed_) {
    primed_ = true;
  } else {
    // Level-sensitive slots are evaluated on every pass, edge slots on changes.
    hp->detect(last_hp_.data(), hp_now.data(), kHpPins);
    ulp->detect(last_ulp_.data(), ulp_now.data(), kUlpPins);
    if (uulp_now != last_uulp_) uulp->detect(last_uulp_.data(), uulp_now.data());
  }
  last_hp_ = hp_now;
  last_ulp_ = ulp_now;
  last_uulp_ = uulp_now;
}

}  // namespace sim::soc
