// Cortex-M4F core access: intrinsics and the architectural register map.
//
// The names follow the usual CMSIS spelling so that drivers read as on the
// chip. Registers are reached through hw_read32/hw_write32 with the addresses
// below; on the simulated board the intrinsics act on the simulated core.
#pragma once

#include <stdint.h>
#include "hw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define __NVIC_PRIO_BITS 6u

// Exception numbers.
enum {
  CORE_EXC_NMI = 2,
  CORE_EXC_HARDFAULT = 3,
  CORE_EXC_MEMMANAGE = 4,
  CORE_EXC_BUSFAULT = 5,
  CORE_EXC_USAGEFAULT = 6,
  CORE_EXC_SVCALL = 11,
  CORE_EXC_DEBUGMON = 12,
  CORE_EXC_PENDSV = 14,
  CORE_EXC_SYSTICK = 15,
  CORE_EXC_IRQ0 = 16,
};
#define CORE_IRQ_COUNT 96u
// Words in each of the NVIC's per-line register banks (one bit a line).
#define NVIC_BANK_WORDS ((CORE_IRQ_COUNT + 31u) / 32u)

// System control space.
#define SCS_BASE 0xE000E000u
#define SYSTICK_CTRL (SCS_BASE + 0x010u)
#define SYSTICK_LOAD (SCS_BASE + 0x014u)
#define SYSTICK_VAL (SCS_BASE + 0x018u)
#define SYSTICK_CALIB (SCS_BASE + 0x01Cu)
#define SYSTICK_CTRL_ENABLE (1u << 0)
#define SYSTICK_CTRL_TICKINT (1u << 1)
#define SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define SYSTICK_CTRL_COUNTFLAG (1u << 16)

#define NVIC_ISER(n) (SCS_BASE + 0x100u + 4u * (n))
#define NVIC_ICER(n) (SCS_BASE + 0x180u + 4u * (n))
#define NVIC_ISPR(n) (SCS_BASE + 0x200u + 4u * (n))
#define NVIC_ICPR(n) (SCS_BASE + 0x280u + 4u * (n))
#define NVIC_IABR(n) (SCS_BASE + 0x300u + 4u * (n))
#define NVIC_BANK_STRIDE 0x80u  // ISER, ICER, ISPR, ICPR and IABR follow at this distance
#define NVIC_IPR_BYTE(irq) (SCS_BASE + 0x400u + (uint32_t)(irq))  // one byte per line
#define NVIC_STIR (SCS_BASE + 0xF00u)

#define SCB_CPUID (SCS_BASE + 0xD00u)
#define SCB_ICSR (SCS_BASE + 0xD04u)
#define SCB_VTOR (SCS_BASE + 0xD08u)
#define SCB_AIRCR (SCS_BASE + 0xD0Cu)
#define SCB_SCR (SCS_BASE + 0xD10u)
#define SCB_CCR (SCS_BASE + 0xD14u)
#define SCB_SHPR1 (SCS_BASE + 0xD18u)
#define SCB_SHPR2 (SCS_BASE + 0xD1Cu)
#define SCB_SHPR3 (SCS_BASE + 0xD20u)
#define SCB_SHCSR (SCS_BASE + 0xD24u)
#define SCB_CFSR (SCS_BASE + 0xD28u)
#define SCB_HFSR (SCS_BASE + 0xD2Cu)
#define SCB_DFSR (SCS_BASE + 0xD30u)
#define SCB_MMFAR (SCS_BASE + 0xD34u)
#define SCB_BFAR (SCS_BASE + 0xD38u)
#define SCB_AFSR (SCS_BASE + 0xD3Cu)
#define SCB_CPACR (SCS_BASE + 0xD88u)
#define SCB_ICSR_PENDSVSET (1u << 28)
#define SCB_ICSR_PENDSVCLR (1u << 27)
#define SCB_ICSR_PENDSTSET (1u << 26)
#define SCB_ICSR_PENDSTCLR (1u << 25)
#define SCB_ICSR_VECTACTIVE_Msk 0x1FFu
#define SCB_SHCSR_MEMFAULTENA (1u << 16)
#define SCB_SHCSR_BUSFAULTENA (1u << 17)
#define SCB_SHCSR_USGFAULTENA (1u << 18)

#define COREDEBUG_DHCSR (SCS_BASE + 0xDF0u)
#define COREDEBUG_DEMCR (SCS_BASE + 0xDFCu)
#define COREDEBUG_DHCSR_C_DEBUGEN (1u << 0)
#define COREDEBUG_DEMCR_TRCENA (1u << 24)

// The instrumentation trace (ITM): 32 stimulus ports, their enable bits and
// the unit's control register. A stimulus port reads 1 while it can take a
// word.
#define ITM_BASE 0xE0000000u
#define ITM_STIM(port) (ITM_BASE + 4u * (port))
#define ITM_TER (ITM_BASE + 0xE00u)
#define ITM_TCR (ITM_BASE + 0xE80u)
#define ITM_TCR_ITMENA (1u << 0)

#define DWT_CTRL 0xE0001000u
#define DWT_CYCCNT 0xE0001004u
#define DWT_CTRL_CYCCNTENA (1u << 0)

#if defined(__arm__)

static inline uint32_t __get_IPSR(void) {
  uint32_t r;
  __asm volatile("mrs %0, ipsr" : "=r"(r));
  return r;
}
static inline uint32_t __get_PRIMASK(void) {
  uint32_t r;
  __asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline uint32_t __get_BASEPRI(void) {
  uint32_t r;
  __asm volatile("mrs %0, basepri" : "=r"(r));
  return r;
}
static inline void __set_BASEPRI(uint32_t v) { __asm volatile("msr basepri, %0" ::"r"(v) : "memory"); }
static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
static inline void __WFI(void) { __asm volatile("wfi"); }
static inline void __NOP(void) { __asm volatile("nop"); }
#define __BKPT(value) __asm volatile("bkpt " #value)

#else

uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
void __ISB(void);
void __DSB(void);
void __DMB(void);
void __WFI(void);
void __NOP(void);
void sim_core_breakpoint(uint32_t value);
#define __BKPT(value) sim_core_breakpoint(value)

#endif

// NVIC helpers over the register map (IRQn counts from 0 for the first
// peripheral line; negative values are system exceptions as in CMSIS).
static inline void NVIC_EnableIRQ(int32_t irqn) {
  hw_write32(NVIC_ISER((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline void NVIC_DisableIRQ(int32_t irqn) {
  hw_write32(NVIC_ICER((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
  __DSB();
  __ISB();
}
static inline uint32_t NVIC_GetEnableIRQ(int32_t irqn) {
  return (hw_read32(NVIC_ISER((uint32_t)irqn >> 5)) >> ((uint32_t)irqn & 31u)) & 1u;
}
static inline void NVIC_SetPendingIRQ(int32_t irqn) {
  hw_write32(NVIC_ISPR((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline void NVIC_ClearPendingIRQ(int32_t irqn) {
  hw_write32(NVIC_ICPR((uint32_t)irqn >> 5), 1u << ((uint32_t)irqn & 31u));
}
static inline uint32_t NVIC_GetPendingIRQ(int32_t irqn) {
  return (hw_read32(NVIC_ISPR((uint32_t)irqn >> 5)) >> ((uint32_t)irqn & 31u)) & 1u;
}
// Priorities are 6-bit values held in the top bits of each 8-bit field.
static inline uint32_t nvic_priority_field_addr(int32_t irqn) {
  return irqn >= 0 ? NVIC_IPR_BYTE(irqn) : (SCB_SHPR1 - 4u + (uint32_t)(((irqn + 16) & 0xF)));
}
static inline void NVIC_SetPriority(int32_t irqn, uint32_t priority) {
  hw_write8(nvic_priority_field_addr(irqn), (uint8_t)((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu));
}
static inline uint32_t NVIC_GetPriority(int32_t irqn) {
  return (uint32_t)hw_read8(nvic_priority_field_addr(irqn)) >> (8u - __NVIC_PRIO_BITS);
}

#define SysTick_IRQn (-1)
#define PendSV_IRQn (-2)
#define SVCall_IRQn (-5)

#ifdef __cplusplus
}
#endif
