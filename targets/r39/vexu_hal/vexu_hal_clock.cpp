// Clock tree of the application core.

#include "vexu_hal/vexu_hal_clock.h"

#include "core_cm4.h"
#include "siwx917_regs.h"
#include "vexu/core/check.h"
#include "vexu/core/log.h"
#include "vexu_hal/vexu_hal_qspi_flash.h"
#include "wiseconnect_clock.h"

namespace {

constexpr const char* kTag = "VexuHalClock";
constexpr uint32_t kReferenceClockHz = 40000000u;
constexpr uint32_t kSocPllHz = 180000000u;
constexpr uint32_t kIntfPllHz = 160000000u;
constexpr uint32_t kTickRateHz = 1000u;
constexpr uint32_t kSysTickMaxReload = 0x00FFFFFFu;
// SysTick runs at the least urgent priority while it is reprogrammed, then at
// the kernel's interrupt priority.
constexpr uint32_t kSysTickSetupPriority = 63u;
constexpr uint32_t kSysTickPriority = 15u;
// The core clock undivided.
constexpr uint32_t kCoreDivFactor = 0u;
// The QSPI clock divided by 1, with neither swallow nor odd division.
constexpr uint32_t kQspiDivFactor = 1u;
constexpr boolean_t kQspiSwallow = 0;
constexpr boolean_t kQspiOddDivision = 0;
// What the clock set-up writes to its registers A and B before the PLL changes.
constexpr uint32_t kClockSetupA = 0x00200000u;
constexpr uint32_t kClockSetupB = 16u;

// SysTick at `ticks` core clocks per period, as the usual core-library
// set-up does; a period that does not fit the 24-bit reload is left alone.
void systick_config(uint32_t ticks) {
  if (ticks - 1u > kSysTickMaxReload) {
    return;
  }
  hw_write32(SYSTICK_LOAD, ticks - 1u);
  NVIC_SetPriority(SysTick_IRQn, kSysTickSetupPriority);
  hw_write32(SYSTICK_VAL, 0);
  hw_write32(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
}

}  // namespace

extern "C" {

void vexu_hal_clock_init_early(void) { SystemCoreClockUpdate(); }

void vexu_hal_clock_init(void) {
  // The core runs from the reference clock while the PLL changes.
  vexu_check(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, kCoreDivFactor) == RSI_OK);

  hw_write32(SOC_CLK_SETUP_REG_A_ADDR, kClockSetupA);
  hw_write32(SOC_CLK_SETUP_REG_B_ADDR, kClockSetupB);
  hw_set_bits32(SOC_CLK_SETUP_REG_C_ADDR, SOC_CLK_SETUP_REG_C_BIT4);

  vexu_check(RSI_CLK_SetSocPllFreq(M4CLK, kSocPllHz, kReferenceClockHz) == RSI_OK);
  vexu_check(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, kCoreDivFactor) == RSI_OK);

  systick_config(SystemCoreClock / kTickRateHz);

  vexu_check(RSI_CLK_SetIntfPllFreq(M4CLK, kIntfPllHz, kReferenceClockHz) == RSI_OK);
  vexu_check(vexu_hal_qspi_flash_clk_config(M4CLK, QSPI_INTFPLLCLK, kQspiSwallow, kQspiOddDivision, kQspiDivFactor) ==
             RSI_OK);

  NVIC_SetPriority(SysTick_IRQn, kSysTickPriority);
  hw_set_bits32(ULP_REF_CLK_REG_ADDR, ULP_REF_CLK_XTAL_32K_EN);

  VEXU_LOG_I(kTag, "Init OK");
}

}  // extern "C"
