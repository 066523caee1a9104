// Interrupt manager: the core's exception set-up and priority scheme, a small
// registry through which drivers attach handlers to five peripheral
// interrupts, the names of the exceptions for the crash report, the cycles
// spent in interrupts and the handlers of the fault exceptions.
//
// Priorities are 6-bit values, 0 the most urgent. A registered interrupt of
// priority p runs at 10 - p (Normal 10, KamiSama 4). Kernel critical sections
// mask priorities 5 to 63; only interrupts in that range may call the
// interrupt-safe kernel and runtime operations.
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

// SVC priority 0, PendSV 15, enables the usage, bus and memory-management
// fault exceptions; logs "Init OK".
void vexu_hal_interrupt_init(void);

// Attaches `isr` (not NULL) to interrupt `index` at NVIC priority
// 10 - `priority` and enables the line, or detaches the handler (`isr` NULL)
// and disables the line. Crashes for an index or priority out of range and
// when attaching over an attached handler.
void vexu_hal_interrupt_set_isr_ex(VexuHalInterruptId index, VexuHalInterruptPriority priority, VexuHalInterruptISR isr,
                                   void* context);
// The same with VexuHalInterruptPriorityNormal.
void vexu_hal_interrupt_set_isr(VexuHalInterruptId index, VexuHalInterruptISR isr, void* context);

// Processor cycles spent in the counted handlers (SysTick and the registry's
// handlers); wraps at 2^32.
uint32_t vexu_hal_interrupt_get_time_in_isr_total(void);

// Name of an exception number (the IPSR value: 16 + n for peripheral line n),
// or NULL when it has none.
const char* vexu_hal_interrupt_get_name(uint8_t exception_number);

// Exception handlers of this module, bound by the vector table.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void SysTick_Handler(void);
// The registry's lines: Timer0-3 and QEI.
void IRQ002_Handler(void);
void IRQ003_Handler(void);
void IRQ004_Handler(void);
void IRQ005_Handler(void);
void IRQ049_Handler(void);
// Lines that are never enabled: these return at once.
void IRQ006_Handler(void);
void IRQ007_Handler(void);
void IRQ008_Handler(void);
void IRQ009_Handler(void);
void IRQ011_Handler(void);
void IRQ013_Handler(void);
void IRQ014_Handler(void);
void IRQ015_Handler(void);
void IRQ016_Handler(void);
void IRQ017_Handler(void);
void IRQ020_Handler(void);
void IRQ022_Handler(void);
void IRQ023_Handler(void);
void IRQ024_Handler(void);
void IRQ025_Handler(void);
void IRQ026_Handler(void);
void IRQ027_Handler(void);
void IRQ028_Handler(void);
void IRQ029_Handler(void);
void IRQ034_Handler(void);
void HIF1_IRQHandler(void);
void HIF2_IRQHandler(void);
void IRQ037_Handler(void);
void IRQ041_Handler(void);
void IRQ042_Handler(void);
void IRQ044_Handler(void);
void IRQ046_Handler(void);
void IRQ048_Handler(void);
void IRQ060_Handler(void);
void IRQ061_Handler(void);
void IRQ062_Handler(void);
void IRQ064_Handler(void);
void IRQ066_Handler(void);
void IRQ068_Handler(void);
void IRQ069_Handler(void);
void IRQ071_Handler(void);
void IRQ072_Handler(void);
void IRQ073_Handler(void);

VEXU_EXTERN_C_END
