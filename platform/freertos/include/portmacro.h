// Port layer of the kernel for the application core (ARM Cortex-M4F).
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
BaseType_t xPortIsInsideInterrupt(void);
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

#ifdef __cplusplus
}
#endif
