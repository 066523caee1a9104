// Port layer of the kernel for the application core (ARM Cortex-M4F), on the
// simulated core: the kernel's sources reach the core only through the
// functions below (port.cpp), as they reach the chip's core through a port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core_cm4.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portNOP() __NOP()
#define portMEMORY_BARRIER() __DMB()

void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t basepri);
void vPortYield(void);

#define portNVIC_INT_CTRL_REG SCB_ICSR
#define portNVIC_PENDSVSET_BIT SCB_ICSR_PENDSVSET

// Requests a context switch: PendSV runs as soon as nothing more urgent masks it.
#define portYIELD() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
  do {                                         \
    if ((xSwitchRequired) != 0) {              \
      portYIELD();                             \
    }                                          \
  } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portYIELD_WITHIN_API() portYIELD()

#define portDISABLE_INTERRUPTS() ulPortRaiseBASEPRI()
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)

#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

// Handlers the vector table points at.
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);
void vPortSVCHandler(void);

// Dynamic memory of the kernel's users (the firmware heap provides it).
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);

// ---- the simulated core's part, for the kernel's own sources ----
// Each task runs in a context of its own: a host thread that runs only while
// it holds the simulated CPU.
typedef struct xPORT_CONTEXT PortContext_t;
// A context that waits until it is given the CPU, then runs entry(arg).
PortContext_t* pxPortContextCreate(const char* name, void (*entry)(void*), void* arg);
// The calling thread's context (the scheduler's starter: the one it returns to).
PortContext_t* pxPortContextSelf(void);
// Gives the CPU to `context` from thread mode and waits until it comes back.
void vPortContextSwitchTo(PortContext_t* context);
// Ends a context that is not running.
void vPortContextKill(PortContext_t* context);
// Ends the calling context: gives the CPU to `next`.
void vPortContextExitSelf(PortContext_t* next) __attribute__((noreturn));
// Stack bytes the context has used so far.
size_t xPortContextStackUsed(PortContext_t* context);
// Bytes of its declared stack the task `name` (of `stack_bytes`) uses on the
// chip at most: the stack check's worst case, else the host stack's use halved.
size_t xPortTaskStackUsed(const char* name, size_t stack_bytes, PortContext_t* context);
// A preemption point: pending interrupts are taken and the CPU changes hands
// when the kernel has chosen another task (the entry of every kernel call).
void vPortPreemptionPoint(void);
// The idle task's wait for an interrupt. `idle_ticks` is how many ticks
// nothing will wake up (UINT32_MAX: nothing is timed); ticks the core skips
// meanwhile, as a tickless idle does, are reported through `step`.
void vPortIdleWait(uint32_t idle_ticks, void (*step)(uint32_t skipped));
// The run-time counter: the cycle counter, read without a register access.
uint32_t ulPortGetRunTimeCounterValue(void);
// Stops the simulation with a diagnostic: a misuse of the kernel that the
// chip would not survive either.
void vPortFatal(const char* format, ...) __attribute__((noreturn, format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
