// Motor-control PWM library: register work of the channel set-up and run
// control calls.

#include "mcpwm.h"

#include "hw.h"

namespace {

// Checks the block pointer and channel number, then turns each call into one or two accesses
// through the hw helpers. Period, counter and parameter registers exist per channel, while output
// mode, polarity and run control are registers of the whole block. In the output mode and run
// registers a channel is the bit 1 << chnlNum, so channel 2 is 0x4. No state is kept in memory
// here.
constexpr uint32_t kPostScaleMsk = 0xFu << PWM_PARAM_POSTSCALE_Pos;
constexpr uint32_t kPreScaleMsk = 0x7u << PWM_PARAM_PRESCALE_Pos;
constexpr uint32_t kBaseTimerModeMsk = 0x7u << PWM_PARAM_BASE_TIMER_MODE_Pos;

// The block pointer serves as an address and is not dereferenced here; the register helpers take
// 32-bit addresses, so a wider pointer loses its upper half.
uint32_t base_of(const MCPWM_Type* block) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)); }

// Must pass before chnlNum is used in a register offset or a shift.
bool valid(const MCPWM_Type* block, uint8_t channel) { return block != nullptr && channel < MCPWM_CHANNELS; }

}  // namespace

extern "C" {

rsi_error_t mcpwm_set_time_period(MCPWM_Type* pMCPWM, uint8_t chnlNum, uint16_t period, uint16_t initVal) {
  if (!valid(pMCPWM, chnlNum)) {
    return INVALID_PARAMETERS;
  }
  const uint32_t base = base_of(pMCPWM);
  hw_write32(base + PWM_TIME_PRD_WR_REG(chnlNum), period);
  hw_write32(base + PWM_TIME_PRD_CNTR_WR_REG(chnlNum), initVal);
  return RSI_OK;
}

rsi_error_t mcpwm_set_output_mode(MCPWM_Type* pMCPWM, boolean_t mode, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum)) {
    return INVALID_PARAMETERS;
  }
  const uint32_t reg = base_of(pMCPWM) + PWM_OUTPUT_MODE_REG;
  if (mode) {
    hw_set_bits32(reg, 1u << chnlNum);
  } else {
    hw_clear_bits32(reg, 1u << chnlNum);
  }
  return RSI_OK;
}

rsi_error_t mcpwm_set_base_timer_mode(MCPWM_Type* pMCPWM, uint8_t mode, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum) || mode > 7u) {
    return INVALID_PARAMETERS;
  }
  // The base timer mode shares this register with the two scalers, so just its own field is
  // replaced. Refusing modes above 7 keeps the shifted value inside the three-bit mask.
  hw_modify32(base_of(pMCPWM) + PWM_TIME_PRD_PARAM_REG(chnlNum), kBaseTimerModeMsk,
              static_cast<uint32_t>(mode) << PWM_PARAM_BASE_TIMER_MODE_Pos);
  return RSI_OK;
}

void mcpwm_set_output_polarity(MCPWM_Type* pMCPWM, boolean_t polL, boolean_t polH) {
  if (pMCPWM == nullptr) {
    return;
  }
  // Both polarity bits are rewritten on each call, so a false argument clears its bit: polL false
  // with polH true writes 2.
  uint32_t value = 0;
  if (polL) {
    value |= 1u << 0;
  }
  if (polH) {
    value |= 1u << 1;
  }
  hw_modify32(base_of(pMCPWM) + PWM_OP_POLARITY_REG, 3u, value);
}

rsi_error_t mcpwm_period_control_config(MCPWM_Type* pMCPWM, uint32_t postScale, uint32_t preScale, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum) || postScale > 0xFu || preScale > 0x7u) {
    return INVALID_PARAMETERS;
  }
  // Both scalers change in one access and the base timer mode in the same register is kept. The
  // range checks above stop a large postScale from spilling into a neighbouring field.
  hw_modify32(base_of(pMCPWM) + PWM_TIME_PRD_PARAM_REG(chnlNum), kPostScaleMsk | kPreScaleMsk,
              (postScale << PWM_PARAM_POSTSCALE_Pos) | (preScale << PWM_PARAM_PRESCALE_Pos));
  return RSI_OK;
}

rsi_error_t mcpwm_start(MCPWM_Type* pMCPWM, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum)) {
    return INVALID_PARAMETERS;
  }
  // A plain write, not a read-modify-write: running is set through one register and cleared
  // through another, so the word holds this channel's bit alone (channel 1 writes 0x2).
  hw_write32(base_of(pMCPWM) + PWM_CHNL_RUN_SET_REG, 1u << chnlNum);
  return RSI_OK;
}

rsi_error_t mcpwm_stop(MCPWM_Type* pMCPWM, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum)) {
    return INVALID_PARAMETERS;
  }
  hw_write32(base_of(pMCPWM) + PWM_CHNL_RUN_CLR_REG, 1u << chnlNum);
  return RSI_OK;
}

rsi_error_t mcpwm_counter_reset(MCPWM_Type* pMCPWM, uint8_t chnlNum) {
  if (!valid(pMCPWM, chnlNum)) {
    return INVALID_PARAMETERS;
  }
  hw_set_bits32(base_of(pMCPWM) + PWM_TIME_PRD_CTRL_REG(chnlNum), PWM_TIME_PRD_CNTR_RST_FRM_REG);
  return RSI_OK;
}

}  // extern "C"
