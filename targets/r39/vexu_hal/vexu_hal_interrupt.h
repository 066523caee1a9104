// Interrupt manager: exception names and the time spent in interrupts.
#pragma once

#include "vexu/core/base.h"

VEXU_EXTERN_C_BEGIN

typedef enum : uint8_t {
  VexuHalInterruptIdTimer0 = 0,
  VexuHalInterruptIdTimer1 = 1,
  VexuHalInterruptIdTimer2 = 2,
  VexuHalInterruptIdTimer3 = 3,
  VexuHalInterruptIdQEI = 4,
  VexuHalInterruptIdMax = 5,
} VexuHalInterruptId;

typedef enum : int8_t {
  VexuHalInterruptPriorityLowest = -3,
  VexuHalInterruptPriorityLower = -2,
  VexuHalInterruptPriorityLow = -1,
  VexuHalInterruptPriorityNormal = 0,
  VexuHalInterruptPriorityHigh = 1,
  VexuHalInterruptPriorityHigher = 2,
  VexuHalInterruptPriorityHighest = 3,
  VexuHalInterruptPriorityKamiSama = 6,
} VexuHalInterruptPriority;

typedef void (*VexuHalInterruptISR)(void* context);

typedef struct {
  VexuHalInterruptISR isr;  // NULL while the slot is free
  void* context;
} VexuHalInterruptISRPair;

// Processor cycles spent in the counted handlers (SysTick and the registry's
// handlers); wraps at 2^32.
uint32_t vexu_hal_interrupt_get_time_in_isr_total(void);

// Name of an exception number (the IPSR value: 16 + n for peripheral line n),
// or NULL when it has none.
const char* vexu_hal_interrupt_get_name(uint8_t exception_number);

VEXU_EXTERN_C_END
