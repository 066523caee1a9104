/*
 * Motor-control PWM library of the SDK: period, duty-cycle support and run
 * control of the four PWM channels, written on the hardware seam.
 *
 * `MCPWM` is the block's base address as a typed pointer; it is never
 * dereferenced, every access goes through hw_read32/hw_write32 at base +
 * offset (siwx917_regs.h). Calls with a NULL block or a channel above 3 change
 * nothing and return INVALID_PARAMETERS.
 */
#ifndef MCPWM_H
#define MCPWM_H

#include <stdint.h>

#include "siwx917_regs.h"
#include "wiseconnect_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MCPWM_Type MCPWM_Type;
#define MCPWM ((MCPWM_Type*)MCPWM_BASE)

/* Period of a channel's time base and the counter's start value. */
rsi_error_t mcpwm_set_time_period(MCPWM_Type* pMCPWM, uint8_t chnlNum, uint16_t period, uint16_t initVal);
/* Independent (0) or complementary (1) outputs of a channel. */
rsi_error_t mcpwm_set_output_mode(MCPWM_Type* pMCPWM, boolean_t mode, uint8_t chnlNum);
/* Counting mode of a channel's base timer (3 bits). */
rsi_error_t mcpwm_set_base_timer_mode(MCPWM_Type* pMCPWM, uint8_t mode, uint8_t chnlNum);
/* Polarity of the low-side and high-side outputs of every channel. */
void mcpwm_set_output_polarity(MCPWM_Type* pMCPWM, boolean_t polL, boolean_t polH);
/* Post-scaler (4 bits) and pre-scaler (3 bits) of a channel's time base. */
rsi_error_t mcpwm_period_control_config(MCPWM_Type* pMCPWM, uint32_t postScale, uint32_t preScale, uint8_t chnlNum);
/* Starts or stops a channel's base timer. */
rsi_error_t mcpwm_start(MCPWM_Type* pMCPWM, uint8_t chnlNum);
rsi_error_t mcpwm_stop(MCPWM_Type* pMCPWM, uint8_t chnlNum);
/* Holds a channel's counter in reset; the hold stays until it is cleared in
 * the channel's period control register. */
rsi_error_t mcpwm_counter_reset(MCPWM_Type* pMCPWM, uint8_t chnlNum);

#ifdef __cplusplus
}
#endif

#endif /* MCPWM_H */
