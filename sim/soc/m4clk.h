// The M4 core's clock block: the clock gates every model checks, the core's
// clock source and the PLLs.
#pragma once

#include <array>
#include <cstdint>

#include "block.h"
#include "siwx917_regs.h"

namespace sim::soc {

class M4Clk final : public ModelledBlock {
 public:
  explicit M4Clk(Soc& soc);
  bool gate1(uint32_t mask) const { return (gates_[0] & mask) == mask; }
  bool gate2(uint32_t mask) const { return (gates_[1] & mask) == mask; }
  bool gate3(uint32_t mask) const { return (gates_[2] & mask) == mask; }

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t value) override;
  uint32_t peek_reg(uint32_t offset) override { return read_reg(offset); }

 private:
  std::array<uint32_t, 3> gates_{};
  uint32_t core_src_ = M4CLK_CORE_CLK_SRC_SOC_PLL;
  uint32_t soc_pll_hz_;
  uint32_t intf_pll_hz_ = 160000000u;
};

}  // namespace sim::soc
