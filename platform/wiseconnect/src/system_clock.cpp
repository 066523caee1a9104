// Core clock and PLL set-up of the application core.
//
// The core clock the firmware believes in (SystemCoreClock) always follows
// the clock the M4 clock block reports, so every call that may change the
// core clock ends by reading it back.

#include "hw.h"
#include "core_cm4.h"
#include "wiseconnect_clock.h"

extern "C" {
// The core clock after reset; the clock set-up calls keep it up to date.
uint32_t SystemCoreClock = 180000000u;
}

namespace {

constexpr uint32_t kCpacrFpuFullAccess = 0xFu << 20;  // CP10 and CP11

uint32_t reg(const M4CLK_Type* pCLK, uint32_t offset) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pCLK)) + offset;
}

bool pll_arguments_valid(const M4CLK_Type* pCLK, uint32_t frequency, uint32_t min, uint32_t max, uint32_t reference) {
  return pCLK != nullptr && frequency >= min && frequency <= max && reference >= PLL_REF_CLK_MIN_FREQUENCY &&
         reference <= PLL_REF_CLK_MAX_FREQUENCY;
}

void update_from(const M4CLK_Type* pCLK) { SystemCoreClock = hw_read32(reg(pCLK, M4CLK_CORE_CLK_HZ)); }

}  // namespace

extern "C" {

void SystemInit(void) { hw_set_bits32(SCB_CPACR, kCpacrFpuFullAccess); }

void SystemCoreClockUpdate(void) { update_from(M4CLK); }

rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* pCLK, M4_SOC_CLK_SRC_SEL_T clkSource, uint32_t divFactor) {
  if (pCLK == nullptr || divFactor != 0) {
    return INVALID_PARAMETERS;
  }
  uint32_t source;
  switch (clkSource) {
    case M4_ULPREFCLK: source = M4CLK_CORE_CLK_SRC_ULP_REF; break;
    case M4_SOCPLLCLK:
      if ((hw_read32(reg(pCLK, M4CLK_CLK_STATUS)) & M4CLK_STATUS_SOC_PLL_PRESENT) == 0 ||
          hw_read32(reg(pCLK, M4CLK_SOC_PLL_HZ)) == 0) {
        return ERROR_CLOCK_NOT_ENABLED;
      }
      source = M4CLK_CORE_CLK_SRC_SOC_PLL;
      break;
    default: return INVALID_PARAMETERS;
  }
  hw_write32(reg(pCLK, M4CLK_CORE_CLK_SRC), source);
  update_from(pCLK);
  return RSI_OK;
}

rsi_error_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* pCLK, uint32_t socPllFreq, uint32_t pllRefClk) {
  if (!pll_arguments_valid(pCLK, socPllFreq, SOC_PLL_MIN_FREQUENCY, SOC_PLL_MAX_FREQUENCY, pllRefClk)) {
    return INVALID_PARAMETERS;
  }
  hw_write32(reg(pCLK, M4CLK_SOC_PLL_HZ), socPllFreq);
  update_from(pCLK);
  return RSI_OK;
}

rsi_error_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* pCLK, uint32_t intfPllFreq, uint32_t pllRefClk) {
  if (!pll_arguments_valid(pCLK, intfPllFreq, INTF_PLL_MIN_FREQUENCY, INTF_PLL_MAX_FREQUENCY, pllRefClk)) {
    return INVALID_PARAMETERS;
  }
  hw_write32(reg(pCLK, M4CLK_INTF_PLL_HZ), intfPllFreq);
  return RSI_OK;
}

}  // extern "C"
