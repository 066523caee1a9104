// The motor-control PWM: the RGB light's channels.
#include "m4clk.h"
#include "mcpwm.h"
#include "soc_internal.h"

namespace sim::soc {

// One word per register: 0x400 bytes make 256 entries, indexed by offset / 4.
Mcpwm::Mcpwm(Soc& soc) : Block(soc, MCPWM_BASE, 0x400, "MCPWM"), regs_(0x400 / 4, 0) {}

bool Mcpwm::gate_open() const { return soc_.m4clk->gate2(M4CLK_GATE2_MCPWM_PCLK); }

uint32_t Mcpwm::read_reg(uint32_t offset) {
  switch (offset) {
    case PWM_DUTYCYCLE_CTRL_SET_REG:
    case PWM_DUTYCYCLE_CTRL_RESET_REG: return duty_ctrl_;
    case PWM_CHNL_RUN_SET_REG:
    case PWM_CHNL_RUN_CLR_REG: return run_;
    default: return regs_[offset / 4];
  }
}

void Mcpwm::write_reg(uint32_t offset, uint32_t value) {
  // Gpio::refresh compares this shared counter, so a PWM write also makes its next pass recompute
  // the pin levels.
  ++soc_.pin_writes;
  switch (offset) {
    case PWM_DUTYCYCLE_CTRL_SET_REG: duty_ctrl_ |= value; return;
    case PWM_DUTYCYCLE_CTRL_RESET_REG: duty_ctrl_ &= ~value; return;
    // Only the low four run bits can be set, one for each channel number from 0 to 3.
    case PWM_CHNL_RUN_SET_REG: run_ |= value & 0xFu; return;
    case PWM_CHNL_RUN_CLR_REG: run_ &= ~value; return;
    default: break;
  }
  for (unsigned ch = 0; ch < MCPWM_CHANNELS; ++ch) {
    if (offset == PWM_TIME_PRD_WR_REG(ch) || offset == PWM_DUTYCYCLE_REG_WR_VALUE(ch) ||
        offset == PWM_TIME_PRD_CNTR_WR_REG(ch)) {
      // Period, duty and counter values keep 16 bits, so writing 0x12345 stores 0x2345.
      value &= 0xFFFFu;
    }
  }
  regs_[offset / 4] = value;
}

bool Mcpwm::timer_running(unsigned ch) const {
  // A set run bit is not enough: a counter held in reset counts as stopped.
  return (run_ & (1u << ch)) && !(regs_[PWM_TIME_PRD_CTRL_REG(ch) / 4] & PWM_TIME_PRD_CNTR_RST_FRM_REG);
}

PwmChannelState Mcpwm::channel(unsigned ch) const {
  bool use0 = regs_[PWM_TIME_PRD_COMMON_REG / 4] & PWM_TIME_PRD_USE_0TH_TIMER_ONLY;
  PwmChannelState s{};
  // When all channels share timer 0, a channel needs both its own timer and channel 0's running,
  // and its period comes from channel 0.
  s.running = timer_running(ch) && (!use0 || timer_running(0));
  s.duty = static_cast<uint16_t>(regs_[PWM_DUTYCYCLE_REG_WR_VALUE(ch) / 4]);
  s.period = static_cast<uint16_t>(regs_[PWM_TIME_PRD_WR_REG(use0 ? 0 : ch) / 4]);
  return s;
}

}  // namespace sim::soc
