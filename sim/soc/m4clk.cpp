// The M4 core's clock block: the clock gates every model checks, the core's
// clock source and the PLLs.
#include "m4clk.h"

namespace sim::soc {

// The PLL rate starts as the current core clock, which agrees with the PLL being the initial clock
// source.
M4Clk::M4Clk(Soc& soc) : ModelledBlock(soc, M4CLK_BASE, 0x1000, "M4CLK"), soc_pll_hz_(core_clock_hz()) {}

uint32_t M4Clk::read_reg(uint32_t offset) {
  switch (offset) {
    // The set and clear addresses of a pair both read back the same gate word.
    case M4CLK_GATE_SET_REG1:
    case M4CLK_GATE_CLR_REG1: return gates_[0];
    case M4CLK_GATE_SET_REG2:
    case M4CLK_GATE_CLR_REG2: return gates_[1];
    case M4CLK_GATE_SET_REG3:
    case M4CLK_GATE_CLR_REG3: return gates_[2];
    case M4CLK_CLK_STATUS:
      // Every PLL is locked and every clock switch completes at once.
      return M4CLK_STATUS_INTF_PLL_PRESENT | M4CLK_STATUS_I2S_PLL_PRESENT | M4CLK_STATUS_SOC_PLL_PRESENT |
             M4CLK_STATUS_MODEM_PLL_PRESENT | M4CLK_STATUS_QSPI_CLK_SWITCHED | M4CLK_STATUS_USART1_CLK_SWITCHED |
             M4CLK_STATUS_USART2_CLK_SWITCHED;
    case M4CLK_CORE_CLK_HZ: return core_clock_hz();
    case M4CLK_CORE_CLK_SRC: return core_src_;
    case M4CLK_SOC_PLL_HZ: return soc_pll_hz_;
    case M4CLK_INTF_PLL_HZ: return intf_pll_hz_;
    default: return other(offset);
  }
}

void M4Clk::write_reg(uint32_t offset, uint32_t value) {
  switch (offset) {
    // Ones act and zeros leave gates alone: with gates at 0b0101, writing 0b0010 here gives
    // 0b0111, and then writing 0b0001 to the clear address gives 0b0110.
    case M4CLK_GATE_SET_REG1: gates_[0] |= value; return;
    case M4CLK_GATE_CLR_REG1: gates_[0] &= ~value; return;
    case M4CLK_GATE_SET_REG2: gates_[1] |= value; return;
    case M4CLK_GATE_CLR_REG2: gates_[1] &= ~value; return;
    case M4CLK_GATE_SET_REG3: gates_[2] |= value; return;
    case M4CLK_GATE_CLR_REG3: gates_[2] &= ~value; return;
    case M4CLK_CLK_STATUS:
    case M4CLK_CORE_CLK_HZ: return;  // read-only
    case M4CLK_CORE_CLK_SRC:
      if (value == M4CLK_CORE_CLK_SRC_ULP_REF) {
        set_core_clock_hz(SIWX917_ULP_REF_CLK_HZ);
      } else if (value == M4CLK_CORE_CLK_SRC_SOC_PLL) {
        // A zero rate can be stored in the PLL register, so it has to be caught before it becomes
        // the core clock.
        if (soc_pll_hz_ == 0) fatal("M4CLK: the core is switched to the SoC PLL before the PLL is set");
        set_core_clock_hz(soc_pll_hz_);
      } else {
        fatal("M4CLK: core clock source %u is not modelled", value);
      }
      // Reached only after a successful switch, so core_src_ names a source whose rate has been
      // applied.
      core_src_ = value;
      return;
    case M4CLK_SOC_PLL_HZ:
      soc_pll_hz_ = value;
      // Retuning the PLL carries the core along only while the core runs from it. A zero is stored
      // but leaves the core clock at its previous rate.
      if (core_src_ == M4CLK_CORE_CLK_SRC_SOC_PLL && value != 0) set_core_clock_hz(value);
      return;
    case M4CLK_INTF_PLL_HZ: intf_pll_hz_ = value; return;
    default: other(offset) = value; return;
  }
}

}  // namespace sim::soc
