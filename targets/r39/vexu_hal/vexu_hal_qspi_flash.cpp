// Clock of the QSPI flash controller, executing from RAM.

#include "vexu_hal/vexu_hal_qspi_flash.h"

#include "hw.h"
#include "siwx917_regs.h"

namespace {

// Reprograms the flash clock in a fixed order: close the gates, choose a source, wait for the
// switch, set the divider, reopen the gates. A PLL source is accepted only if the status register
// shows it running. While the gates are closed no code can be fetched from flash, so each function
// here, down to the address helper, is placed in RAM.
constexpr uint32_t kMaxDivFactor = 63u;
constexpr rsi_error_t kInvalid = 1;

constexpr uint32_t kSelectorUlpRef = 0u;
constexpr uint32_t kSelectorIntfPll = 1u;
constexpr uint32_t kSelectorModemPll = 2u;
constexpr uint32_t kSelectorSocPll = 3u;

VEXU_RAMFUNC uint32_t reg(const M4CLK_Type* pCLK, uint32_t offset) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pCLK)) + offset;
}

}  // namespace

extern "C" {

VEXU_RAMFUNC rsi_error_t vexu_hal_qspi_flash_clk_config(M4CLK_Type* pCLK, QSPI_CLK_SRC_SEL_T clkSource,
                                                        boolean_t swalloEn, boolean_t OddDivEn, uint32_t divFactor) {
  // Checked before a gate closes, so a rejected call returns with the registers untouched.
  if (pCLK == nullptr || divFactor > kMaxDivFactor) {
    return kInvalid;
  }
  // Gates have separate set and clear registers: writing a mask affects just the named bits, with
  // no read-modify-write.
  hw_write32(reg(pCLK, M4CLK_GATE_CLR_REG2), M4CLK_GATE2_QSPI_CLK);
  hw_write32(reg(pCLK, M4CLK_GATE_CLR_REG3), M4CLK_GATE3_QSPI_CLK_ONEHOT | M4CLK_GATE3_QSPI_M4_SOC_SYNC);

  rsi_error_t result = RSI_OK;
  bool select = true;
  uint32_t selector = kSelectorUlpRef;
  switch (clkSource) {
    case QSPI_ULPREFCLK: selector = kSelectorUlpRef; break;
    case QSPI_MODELPLLCLK2:
      result = static_cast<rsi_error_t>(vexu_hal_qspi_flash_check_present(pCLK, MODEM_PLL_CLK_PRESENT));
      selector = kSelectorModemPll;
      break;
    case QSPI_INTFPLLCLK:
      result = static_cast<rsi_error_t>(vexu_hal_qspi_flash_check_present(pCLK, INTF_PLL_CLK_PRESENT));
      selector = kSelectorIntfPll;
      break;
    case QSPI_SOCPLLCLK:
      result = static_cast<rsi_error_t>(vexu_hal_qspi_flash_check_present(pCLK, SOC_PLL_CLK_PRESENT));
      selector = kSelectorSocPll;
      break;
    case M4_SOCCLKNOSWLSYNCCLKTREEGATED:
      // This source is passed on through its own gate instead of the selector, so the selector
      // field keeps its old value. The other sources leave this gate closed.
      hw_write32(reg(pCLK, M4CLK_GATE_SET_REG3), M4CLK_GATE3_QSPI_M4_SOC_SYNC);
      select = false;
      break;
    // Even a failure goes on to the gate opening at the end; returning from here would leave the
    // flash without a clock.
    default: result = kInvalid; break;
  }

  if (result == RSI_OK) {
    if (select) {
      hw_modify32(reg(pCLK, M4CLK_QSPI_CLK_CONFIG), M4CLK_QSPI_CLK_SEL_Msk, selector << M4CLK_QSPI_CLK_SEL_Pos);
    }
    // The divider is written only after the hardware reports the switch as complete. For example,
    // QSPI_INTFPLLCLK with divFactor 2 writes selector 1, waits here, then writes 2 to the divider
    // field.
    while ((hw_read32(reg(pCLK, M4CLK_CLK_STATUS)) & M4CLK_STATUS_QSPI_CLK_SWITCHED) == 0) {
    }
    hw_modify32(reg(pCLK, M4CLK_QSPI_CLK_CONFIG), M4CLK_QSPI_CLK_DIV_Msk | M4CLK_QSPI_CLK_SWALLOW,
                (divFactor << M4CLK_QSPI_CLK_DIV_Pos) | (swalloEn ? M4CLK_QSPI_CLK_SWALLOW : 0u));
    // The odd-divider enable sits in the USART clock register, so only its own bit may change.
    hw_modify32(reg(pCLK, M4CLK_USART_CLK_CONFIG), M4CLK_QSPI_ODD_DIV_EN, OddDivEn ? M4CLK_QSPI_ODD_DIV_EN : 0u);
  }

  hw_write32(reg(pCLK, M4CLK_GATE_SET_REG2), M4CLK_GATE2_QSPI_CLK | M4CLK_GATE2_QSPI_HCLK);
  hw_write32(reg(pCLK, M4CLK_GATE_SET_REG3), M4CLK_GATE3_QSPI_CLK_ONEHOT);
  return result;
}

// Called with the flash gates closed, hence also in RAM. The zero for an unknown PLL reads the
// same as a running one, so callers must pass one of the four listed values.
VEXU_RAMFUNC uint32_t vexu_hal_qspi_flash_check_present(const M4CLK_Type* pCLK, CLK_PRESENT_T clkPresent) {
  uint32_t bit;
  switch (clkPresent) {
    case SOC_PLL_CLK_PRESENT: bit = M4CLK_STATUS_SOC_PLL_PRESENT; break;
    case INTF_PLL_CLK_PRESENT: bit = M4CLK_STATUS_INTF_PLL_PRESENT; break;
    case I2S_PLL_CLK_PRESENT: bit = M4CLK_STATUS_I2S_PLL_PRESENT; break;
    case MODEM_PLL_CLK_PRESENT: bit = M4CLK_STATUS_MODEM_PLL_PRESENT; break;
    default: return 0;
  }
  return (hw_read32(reg(pCLK, M4CLK_CLK_STATUS)) & bit) != 0 ? 0u : static_cast<uint32_t>(ERROR_CLOCK_NOT_ENABLED);
}

}  // extern "C"
