// The rotary encoder on the quadrature encoder interface: reports signed
// position deltas from its interrupt while the encoder turns.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum {
  HalQeiStateIDLE = 0,
  HalQeiStateStart = 1,
  HalQeiStateRotation = 2,
  HalQeiStateStop = 3,
} VexuHalQeiState;

// Called in the encoder interrupt (NVIC priority 10) with the counts turned
// since the last report; negative is backwards.
typedef void (*VexuHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef struct {
  VexuHalQeiState state;
  int pos;  // the position last reported
  VexuHalQeiDeltaPosCallback delta_pos_callback;
  void* context;
} VexuHalQei;

// Pins, clock and counter set-up, and the encoder interrupt.
void vexu_hal_qei_init(void);
// Crashes with "VexuHalQei callback pointer NULL" on a NULL callback.
void vexu_hal_qei_set_delta_pos_callback(VexuHalQeiDeltaPosCallback callback, void* context);
// Reports the change from the stored position to `pos` (when rotating) and
// stores it; when idle only resets the stored position to 0.
void vexu_hal_qei_process(uint16_t pos);
// The encoder interrupt's handler (attached through the interrupt manager).
void vexu_qei_irq_callback(void* context);

VEXU_EXTERN_C_END
