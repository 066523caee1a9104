// GPIO: the HP and ULP EGPIO blocks, the UULP pins and the pin levels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "block.h"
#include "sim/board.h"
#include "siwx917_regs.h"

namespace sim::soc {

// Declared ahead because both register blocks hold a reference to Gpio, while Gpio points back at
// them.
class Gpio;

class Egpio final : public ModelledBlock {
 public:
  Egpio(Soc& soc, Gpio& gpio, bool ulp);
  uint32_t config(unsigned pin) const { return config_[pin]; }
  bool out(unsigned pin) const { return out_[pin]; }
  // Edge and level detection over the levels seen before and now.
  void detect(const bool* before, const bool* now, unsigned pins);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  // Returns the output latch for the bit-load register, where read_reg gives the pin's actual
  // level.
  uint32_t peek_reg(uint32_t offset) override;
  bool gate_open() const override;

 private:
  void raise(unsigned slot);
  Gpio& gpio_;
  const bool ulp_;
  std::array<uint32_t, EGPIO_PIN_COUNT> config_{};
  std::array<bool, EGPIO_PIN_COUNT> out_{};
  // A slot's control word selects its pin as port * 16 + pin, so port 3 with pin 8 watches pin 56.
  std::array<uint32_t, EGPIO_INTR_COUNT> ctrl_{}, status_{};
  // The constructor masks every slot. A masked slot still latches its status, and clearing the
  // mask raises the line if that status is pending.
  std::array<bool, EGPIO_INTR_COUNT> masked_{};
};

class UulpRegs final : public ModelledBlock {
 public:
  UulpRegs(Soc& soc, Gpio& gpio);
  void detect(const bool* before, const bool* now);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override;

 private:
  // Raises the line only for enabled bits that were not yet set in status_, so a repeated edge
  // stays silent until firmware clears the bit.
  void latch(uint32_t bits);
  Gpio& gpio_;
  // In edge_, bit n selects the rising edge of pin n and bit n + 8 its falling edge: pin 2 uses
  // bits 2 and 10.
  uint32_t enable_ = 0, edge_ = 0, status_ = 0;
};

constexpr unsigned kHpPins = EGPIO_PIN_COUNT;
constexpr unsigned kUlpPins = 16;
constexpr unsigned kUulpPins = UULP_PIN_COUNT;

class Gpio {
 public:
  Gpio(Soc& soc);
  // The first call only records the levels. Later calls return early unless pin_writes, RTS or CTS
  // has changed.
  void refresh();
  bool level(PinDomain domain, unsigned pin) const;
  void drive(PinDomain domain, unsigned pin, std::optional<bool> level);
  unsigned mode(PinDomain domain, unsigned pin) const;

  // These pointers must be set before level, mode or refresh runs, since all three dereference
  // them unchecked.
  Egpio* hp = nullptr;
  Egpio* ulp = nullptr;
  UulpRegs* uulp = nullptr;
  StoreBlock* hp_pads = nullptr;
  StoreBlock* ulp_pads = nullptr;
  StoreBlock* uulp_page = nullptr;  // the page with the UULP pin registers

 private:
  bool pad_level(bool receiver, unsigned pull) const;
  Soc& soc_;
  // An empty entry means nothing outside drives the pin, which differs from a pin driven low.
  std::array<std::optional<bool>, kHpPins> ext_hp_{};
  std::array<std::optional<bool>, kUlpPins> ext_ulp_{};
  std::array<std::optional<bool>, kUulpPins> ext_uulp_{};
  std::array<bool, kHpPins> last_hp_{};
  std::array<bool, kUlpPins> last_ulp_{};
  std::array<bool, kUulpPins> last_uulp_{};
  bool primed_ = false;
  uint64_t refreshed_at_ = 0;  // Soc::pin_writes at the last refresh
  bool last_rts_ = false, last_cts_ = false;
};

}  // namespace sim::soc
