// The motor-control PWM: the RGB light's channels.
#pragma once

#include <cstdint>
#include <vector>

#include "block.h"
#include "sim/board.h"

namespace sim::soc {

class Mcpwm final : public Block {
 public:
  explicit Mcpwm(Soc& soc);
  // Leaves pin_routed false in the result, because nothing in this block knows the pin modes.
  PwmChannelState channel(unsigned ch) const;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }
  bool gate_open() const override;

 private:
  bool timer_running(unsigned ch) const;
  std::vector<uint32_t> regs_;
  // Kept outside regs_ because a set and a clear address both act on each of these words.
  uint32_t run_ = 0, duty_ctrl_ = 0;
};

}  // namespace sim::soc
