// Clock of the QSPI flash controller. Both calls execute from RAM: they stop
// and restart the clock of the flash the rest of the code executes from.
#pragma once

#include "vexu/core/base.h"
#include "wiseconnect_clock.h"

VEXU_EXTERN_C_BEGIN

// Selects the flash clock's source and divider with the flash clock gated.
// Returns RSI_OK; 1 for a NULL block, a divider above 63 or an unknown
// source; ERROR_CLOCK_NOT_ENABLED when the source's PLL is not running (the
// clock is left as it was in both error cases).
rsi_error_t vexu_hal_qspi_flash_clk_config(M4CLK_Type* pCLK, QSPI_CLK_SRC_SEL_T clkSource, boolean_t swalloEn,
                                           boolean_t OddDivEn, uint32_t divFactor);
// 0 when the PLL `clkPresent` runs, else ERROR_CLOCK_NOT_ENABLED; 0 for an
// unknown PLL.
uint32_t vexu_hal_qspi_flash_check_present(const M4CLK_Type* pCLK, CLK_PRESENT_T clkPresent);

VEXU_EXTERN_C_END
