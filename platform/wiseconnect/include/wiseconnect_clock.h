/*
 * Clock set-up of the application core: the core clock variable, the start-up
 * call and the M4 clock block calls (core clock source, SoC and interface
 * PLLs).
 *
 * The calls take the M4 clock block as `M4CLK_Type*`; the pointer is only the
 * block's base address and every access goes through the hardware seam.
 */
#ifndef WISECONNECT_CLOCK_H
#define WISECONNECT_CLOCK_H

#include <stdint.h>

#include "siwx917_regs.h"
#include "wiseconnect_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The M4 clock block (opaque: its registers are reached by offset). */
typedef struct M4CLK_Type M4CLK_Type;
#define M4CLK ((M4CLK_Type*)M4CLK_BASE)

/* Sources of the core (M4 SoC) clock. */
typedef enum {
  M4_ULPREFCLK = 0, /* the 40 MHz ULP reference clock */
  M4_SOCPLLCLK = 3, /* the SoC PLL */
} M4_SOC_CLK_SRC_SEL_T;

/* Sources of the QSPI (flash) clock. */
typedef enum {
  QSPI_ULPREFCLK = 0,
  QSPI_MODELPLLCLK2 = 1,
  QSPI_INTFPLLCLK = 2,
  QSPI_SOCPLLCLK = 3,
  M4_SOCCLKNOSWLSYNCCLKTREEGATED = 4,
} QSPI_CLK_SRC_SEL_T;

/* PLLs whose presence the clock status register reports. */
typedef enum {
  SOC_PLL_CLK_PRESENT = 0,
  INTF_PLL_CLK_PRESENT = 1,
  I2S_PLL_CLK_PRESENT = 2,
  MODEM_PLL_CLK_PRESENT = 3,
} CLK_PRESENT_T;

/* Frequency limits of the PLL calls. */
#define SOC_PLL_MIN_FREQUENCY 1000000u
#define SOC_PLL_MAX_FREQUENCY 300000000u
#define INTF_PLL_MIN_FREQUENCY 1000000u
#define INTF_PLL_MAX_FREQUENCY 300000000u
#define PLL_REF_CLK_MIN_FREQUENCY 10000000u
#define PLL_REF_CLK_MAX_FREQUENCY 60000000u

/* The core clock in Hz; every timing of the firmware derives from it. */
extern uint32_t SystemCoreClock;

/* Early start-up, before any C++ initialisation: the FPU's access rights. */
void SystemInit(void);
/* Reads the clock the core runs at into SystemCoreClock. */
void SystemCoreClockUpdate(void);

/* Runs the core from `clkSource`; `divFactor` must be 0 (no division).
 * SystemCoreClock follows. Non-zero on failure: INVALID_PARAMETERS for a NULL
 * block, an unknown source or a divider, ERROR_CLOCK_NOT_ENABLED when the SoC
 * PLL is chosen before it was set. */
rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* pCLK, M4_SOC_CLK_SRC_SEL_T clkSource, uint32_t divFactor);
/* Sets the SoC PLL to `socPllFreq` Hz from a reference of `pllRefClk` Hz.
 * When the core runs from the SoC PLL, SystemCoreClock follows. */
rsi_error_t RSI_CLK_SetSocPllFreq(const M4CLK_Type* pCLK, uint32_t socPllFreq, uint32_t pllRefClk);
/* Sets the interface PLL to `intfPllFreq` Hz from a reference of `pllRefClk` Hz. */
rsi_error_t RSI_CLK_SetIntfPllFreq(const M4CLK_Type* pCLK, uint32_t intfPllFreq, uint32_t pllRefClk);

#ifdef __cplusplus
}
#endif

#endif /* WISECONNECT_CLOCK_H */
